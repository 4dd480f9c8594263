// The accounting file adapter on real files.
#include "platform/posix/posix_accounting_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace norva {
namespace {

using test::TempDir;

TEST(PosixAccountingFile, CreatesTheFileAndAppendsRecordsInOrder) {
  TempDir dir;
  PosixAccountingFile file;
  const std::string path = dir.file("DATA.NEW");
  ASSERT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(file.appendRecord(path, "first;102;00:01:05"));
  // The record's bytes above 0x7F, 0xFF among them, must reach the file unchanged; only file names
  // are converted, never record text.
  EXPECT_TRUE(file.appendRecord(path, "druh\xE9 \x8A\x9E\xFF;0"));
  EXPECT_EQ(dir.read("DATA.NEW"), "first;102;00:01:05\r\ndruh\xE9 \x8A\x9E\xFF;0\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps only the permission bits beyond rw-r--r--: a mode of 0664 leaves 0020 and
  // fails, while 0640 or 0644 leaves 0 and passes.
  EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u);  // at most rw-r--r--, whatever the umask
}

TEST(PosixAccountingFile, KeepsWhatTheFileHeldBefore) {
  TempDir dir;
  dir.write("DATA.NEW", "old\r\n");
  PosixAccountingFile file;
  EXPECT_TRUE(file.appendRecord(dir.file("DATA.NEW"), "new"));
  EXPECT_EQ(dir.read("DATA.NEW"), "old\r\nnew\r\n");
}

TEST(PosixAccountingFile, AWindows1250NameIsWrittenUnderItsUtf8Spelling) {
  TempDir dir;
  PosixAccountingFile file;
  EXPECT_TRUE(file.appendRecord(dir.file("\xFA\xE8ty.txt"), "rec"));  // "účty.txt"
  // The file is read back under the UTF-8 bytes, so passing shows the append converted the
  // Windows-1250 name before opening it.
  EXPECT_EQ(dir.read("\xC3\xBA\xC4\x8Dty.txt"), "rec\r\n");
}

TEST(PosixAccountingFile, TheLastRecordIsTheFilesLastLine) {
  TempDir dir;
  PosixAccountingFile file;
  const struct {
    const char* content;
    std::string last;
  } cases[] = {
      {"R0\r\nR1\r\n", "R1"},
      {"R0\r\n", "R0"},
      {"R0\r\nR1", "R1"},  // no line break after the last one
      {"", ""},
      {"\r\n", ""},
  };
  // Every case rewrites the same file, so nothing left from an earlier case can decide a later
  // one.
  for (const auto& c : cases) {
    dir.write("DATA.NEW", c.content);
    EXPECT_EQ(file.lastRecord(dir.file("DATA.NEW")), c.last) << c.content;
  }
  // A last line of 5000 characters gives an empty result, neither that line nor the R0 before it.
  dir.write("DATA.NEW", "R0\r\n" + std::string(5000, 'x') + "\r\n");
  EXPECT_EQ(file.lastRecord(dir.file("DATA.NEW")), "") << "longer than any record";
  // A missing file gives the same empty string as an empty one.
  EXPECT_EQ(file.lastRecord(dir.file("missing")), "");
  dir.write("\xC3\xBA\xC4\x8Dty.txt", "first\r\nlast\r\n");
  EXPECT_EQ(file.lastRecord(dir.file("\xFA\xE8ty.txt")), "last") << "by the name's UTF-8 spelling";
}

TEST(PosixAccountingFile, ARecordNeverJoinsALastLineLeftWithoutItsLineBreak) {
  TempDir dir;
  dir.write("DATA.NEW", "R0\r\nR1");  // the power went during a write
  PosixAccountingFile file;
  // R1 had no line break, so the append supplies it first; without that, R1 and R2 would merge
  // into one line.
  EXPECT_TRUE(file.appendRecord(dir.file("DATA.NEW"), "R2"));
  EXPECT_EQ(dir.read("DATA.NEW"), "R0\r\nR1\r\nR2\r\n");
}

TEST(PosixAccountingFile, AMissingFolderFails) {
  TempDir dir;
  PosixAccountingFile file;
  EXPECT_FALSE(file.appendRecord(dir.file("no/such/DATA.NEW"), "rec"));
  // The failed append creates no folders on its way to the file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
  EXPECT_FALSE(file.appendRecord("", "rec"));
}

TEST(PosixAccountingFile, AReadOnlyFileFails) {
  TempDir dir;
  dir.write("DATA.NEW", "old\r\n");
  const std::string path = dir.file("DATA.NEW");
  // The super-user ignores file modes: append as an ordinary user then.
  const bool root = ::geteuid() == 0;
  // As root, the directory is opened to others so that the unprivileged file identity can still
  // reach the file inside it.
  if (root) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  }
  PosixAccountingFile file;
  const auto append = [&] {
    // setfsuid changes only the identity used for file access checks, so just this append runs as
    // uid 65534; going back to 0 afterwards keeps the test's own chmod and reads working.
    if (root) ::setfsuid(65534);
    const bool stored = file.appendRecord(path, "rec");
    if (root) ::setfsuid(0);
    return stored;
  };
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_FALSE(append());
  EXPECT_EQ(dir.read("DATA.NEW"), "old\r\n");
  // The same user may append once the file allows it: the mode was the reason.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_TRUE(append());
  EXPECT_EQ(dir.read("DATA.NEW"), "old\r\nrec\r\n");
}

TEST(PosixAccountingFile, AFileLockedByAnotherWriterFailsAtOnce) {
  TempDir dir;
  dir.write("DATA.NEW", "");
  const std::string path = dir.file("DATA.NEW");
  const int other = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // The lock is held through a separate descriptor; the append must fail at once rather than wait,
  // or this test would hang here.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  PosixAccountingFile file;
  EXPECT_FALSE(file.appendRecord(path, "rec"));
  EXPECT_EQ(dir.read("DATA.NEW"), "");
  ::flock(other, LOCK_UN);
  // After the other writer unlocks, the same instance succeeds, so the earlier failure left
  // nothing behind that blocks later appends.
  EXPECT_TRUE(file.appendRecord(path, "rec"));
  ::close(other);
  EXPECT_EQ(dir.read("DATA.NEW"), "rec\r\n");
}

}  // namespace
}  // namespace norva
