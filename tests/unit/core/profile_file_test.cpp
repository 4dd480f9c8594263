/*
 * Checks ProfileFile, which reads and writes INI-style settings files. Reading matches sections
 * and keys regardless of case, trims spaces, strips one pair of quotes, and takes the first of any
 * duplicate key or section, falling back to the given default. Writing changes one key and keeps
 * the rest of the file, adds missing keys and sections, and creates an absent file. It also
 * follows symbolic links to the real file and keeps its owner, group and mode.
 */
#include "core/profile_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace norva {
namespace {

using test::TempDir;

// CRLF line ends throughout. The duplicate Lang and the second [set] show that only the first
// occurrence counts, and the writer test checks that the CRLF ends survive a rewrite.
const char* const kSample =
    "; agent settings\r\n"
    "[Set]\r\n"
    "  Port =  COM3:9600,N,8,1  \r\n"
    "Lang=\"De\"\r\n"
    "quoted=\"  padded \"\r\n"
    "half=\"open\r\n"
    "Lang=Cz\r\n"
    "\r\n"
    "[Timer]\r\n"
    "Interval=200\r\n"
    "[set]\r\n"
    "IPPort=999\r\n";

TEST(ProfileFile, ReadsByProfileRules) {
  TempDir dir;
  dir.write("a.ini", kSample);
  const ProfileFile f(dir.file("a.ini"));
  EXPECT_TRUE(f.exists());
  EXPECT_EQ(f.readString("SET", "port", "x"), "COM3:9600,N,8,1");  // case and spaces
  EXPECT_EQ(f.readString("Set", "Lang", "x"), "De");               // quotes, first duplicate
  EXPECT_EQ(f.readString("Set", "quoted", "x"), "  padded ");      // quoted spaces kept
  EXPECT_EQ(f.readString("Set", "half", "x"), "\"open");           // unmatched quote kept
  EXPECT_EQ(f.readInteger("Timer", "Interval", 1), 200);
  // The second [set] section is shadowed by the first.
  EXPECT_EQ(f.readInteger("Set", "IPPort", 1234), 1234);
  EXPECT_EQ(f.readString("Nope", "Port", "def"), "def");
  EXPECT_EQ(f.readString("Set", "Nope", "def"), "def");
}

// Reading never creates the file: exists() is false and every lookup returns its default.
TEST(ProfileFile, MissingFileReadsDefaultsAndIsNotCreated) {
  TempDir dir;
  const ProfileFile f(dir.file("none.ini"));
  EXPECT_FALSE(f.exists());
  EXPECT_EQ(f.readInteger("Set", "IPPort", 1234), 1234);
  EXPECT_TRUE(f.sectionLines("Prefix").empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.ini")));
}

// Only spaces, one optional sign and decimal digits are accepted. Hex, inner spaces, trailing text
// and anything beyond the 32-bit int range give an empty optional, never a partial number.
TEST(ProfileFile, IntegerValues) {
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {" 42 ", 42},        {"42", 42},       {"-5", -5},          {"+7", 7},
      {"0", 0},            {"42abc", {}},    {"0x10", {}},        {"99999999999", {}},
      {"", {}},            {"-", {}},        {"4 2", {}},         {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},      {"2147483648", {}},  {"++1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProfileFile::parseInteger(c.text), c.value) << '"' << c.text << '"';
  }
}

// Any readable integer other than 0 is true, so 7 and -1 both count. Text that does not parse,
// even yes or an empty value, returns the default.
TEST(ProfileFile, BooleanValues) {
  TempDir dir;
  dir.write("b.ini", "[Log]\nzero=0\none=1\nseven=7\nneg=-1\nword=yes\nempty=\n");
  const ProfileFile f(dir.file("b.ini"));
  EXPECT_FALSE(f.readBool("Log", "zero", true));
  EXPECT_TRUE(f.readBool("Log", "one", false));
  EXPECT_TRUE(f.readBool("Log", "seven", false));
  EXPECT_TRUE(f.readBool("Log", "neg", false));
  EXPECT_FALSE(f.readBool("Log", "word", false));
  EXPECT_TRUE(f.readBool("Log", "word", true));
  EXPECT_TRUE(f.readBool("Log", "empty", true));
}

// The comment and the stray line without = are skipped. Kept lines lose the spaces around key and
// value, and the section name matches regardless of case.
TEST(ProfileFile, SectionLinesKeepDuplicatesInOrder) {
  TempDir dir;
  dir.write("p.ini", "[Prefix]\n; comment\n0 = 9\nstray line\n0=8\n  420=  00 \n[Other]\nx=1\n");
  const ProfileFile f(dir.file("p.ini"));
  EXPECT_EQ(f.sectionLines("prefix"), (std::vector<std::string>{"0=9", "0=8", "420=00"}));
}

// Only the Port line changes. It keeps the file's spelling Port rather than the PORT asked for,
// loses its padding, and keeps its CRLF end; the later [set] is left alone.
TEST(ProfileFile, WritingOneKeyKeepsTheRestOfTheFile) {
  TempDir dir;
  dir.write("w.ini", kSample);
  ProfileFile f(dir.file("w.ini"));
  ASSERT_TRUE(f.writeString("set", "PORT", "COM1:57600,E,7,2"));
  const std::string expected =
      "; agent settings\r\n"
      "[Set]\r\n"
      "Port=COM1:57600,E,7,2\r\n"
      "Lang=\"De\"\r\n"
      "quoted=\"  padded \"\r\n"
      "half=\"open\r\n"
      "Lang=Cz\r\n"
      "\r\n"
      "[Timer]\r\n"
      "Interval=200\r\n"
      "[set]\r\n"
      "IPPort=999\r\n";
  EXPECT_EQ(dir.read("w.ini"), expected);
  EXPECT_EQ(ProfileFile(dir.file("w.ini")).readString("Set", "Port", ""), "COM1:57600,E,7,2");
}

// A new key goes after the last key of its section, before the blank line. A missing section is
// appended after a blank line.
TEST(ProfileFile, WritingAddsKeysAndSections) {
  TempDir dir;
  dir.write("w.ini", "[Set]\nPort=COM2\n\n[Log]\nCom_In=1\n");
  ProfileFile f(dir.file("w.ini"));
  ASSERT_TRUE(f.writeBool("Set", "ReadUct", false));
  ASSERT_TRUE(f.writeInteger("Timer", "Interval", 250));
  // CR and LF are dropped rather than turned into spaces, so a\r\nb becomes ab.
  ASSERT_TRUE(f.writeString("Set", "Lang", "a\r\nb"));  // a value stays on one line
  EXPECT_EQ(dir.read("w.ini"),
            "[Set]\nPort=COM2\nReadUct=0\nLang=ab\n\n[Log]\nCom_In=1\n\n[Timer]\nInterval=250\n");
}

TEST(ProfileFile, WritingCreatesAMissingFile) {
  TempDir dir;
  ProfileFile f(dir.file("new.ini"));
  ASSERT_TRUE(f.writeString("Set", "Lang", "Cz"));
  EXPECT_EQ(dir.read("new.ini"), "[Set]\nLang=Cz\n");
}

// The missing folder is not created, so the write returns false.
TEST(ProfileFile, WriteFailureIsReported) {
  TempDir dir;
  ProfileFile f(dir.file("missing-folder/x.ini"));
  EXPECT_FALSE(f.writeString("Set", "Lang", "Cz"));
}

TEST(ProfileFile, WritingThroughALinkRewritesTheFileItPointsTo) {
  // As packaged: the program's folder holds a link to the file under /etc,
  // here through a second, relative link.
  namespace fs = std::filesystem;
  TempDir dir;
  fs::create_directories(dir.file("etc"));
  fs::create_directories(dir.file("opt"));
  dir.write("etc/NAgent.INI", "[Set]\nLang=Eng\n");
  fs::create_symlink(dir.file("etc/NAgent.INI"), dir.file("etc/current.INI"));
  // The relative target is resolved from the link's own folder, opt, so the chain leads through
  // etc/current.INI to etc/NAgent.INI.
  fs::create_symlink("../etc/current.INI", dir.file("opt/NAgent.INI"));
  ProfileFile f(dir.file("opt/NAgent.INI"));
  ASSERT_TRUE(f.writeString("Set", "Lang", "Cz"));
  EXPECT_TRUE(fs::is_symlink(dir.file("opt/NAgent.INI")));
  EXPECT_TRUE(fs::is_symlink(dir.file("etc/current.INI")));
  EXPECT_EQ(dir.read("etc/NAgent.INI"), "[Set]\nLang=Cz\n");
  // Only the link remains in opt: the write left no other file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("opt")), fs::directory_iterator()), 1);
}

// Owners and groups other than one's own need root to set up.
struct FileOwner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  ino_t inode;
};
// Only the permission bits of st_mode are kept. The inode tells whether a write replaced the file
// or rewrote it in place.
FileOwner ownerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), st.st_ino};
}

TEST(ProfileFile, RewritingKeepsTheFilesOwnerGroupAndMode) {
  // Giving files to other users with chown needs root, so without it the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  constexpr uid_t kOperator = 4243;
  constexpr gid_t kStaff = 4242;
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // the operator may look in, not write here
  const std::string path = dir.file("NAgent.INI");

  // Rewritten by root for a file of another owner: a new file, the same owner.
  dir.write("NAgent.INI", "[Set]\nLang=Eng\n");
  ASSERT_EQ(::chown(path.c_str(), kOperator, kStaff), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Root writes a new file and then gives it the old owner 4243, group 4242 and mode 0640.
  ASSERT_TRUE(ProfileFile(path).writeString("Set", "Lang", "De"));
  FileOwner o = ownerOf(path);
  EXPECT_EQ(o.uid, kOperator);
  EXPECT_EQ(o.gid, kStaff);
  EXPECT_EQ(o.mode, 0640u);

  // Saved by a member of the file's group who may write the file but not
  // the folder, and cannot give a new file root's ownership.
  ASSERT_EQ(::chown(path.c_str(), 0, kStaff), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  const FileOwner before = ownerOf(path);
  // The child runs as uid and gid 4243 with 4242 as its only supplementary group, so it may write
  // the file through its group but, with the folder at 0755, not create one there.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t groups[] = {kStaff};
    const bool dropped =
        ::setgroups(1, groups) == 0 && ::setgid(kOperator) == 0 && ::setuid(kOperator) == 0;
    // _exit ends the child without running exit handlers, and the exit code carries the result
    // back to waitpid.
    _exit(dropped && ProfileFile(path).writeString("Set", "Lang", "Cz") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(dir.read("NAgent.INI"), "[Set]\nLang=Cz\n");
  o = ownerOf(path);
  EXPECT_EQ(o.uid, 0u);
  EXPECT_EQ(o.gid, kStaff);
  EXPECT_EQ(o.mode, 0664u);
  EXPECT_EQ(o.inode, before.inode);  // rewritten where it is

  // A set-group-ID folder would hand a new file its own group.
  ASSERT_EQ(::chown(dir.path().c_str(), 0, kStaff), 0);
  // 02755 sets the set-group-ID bit, so a new file would take the folder's group, 4242. A gid of 0
  // afterwards shows that the file kept its old group.
  ASSERT_EQ(::chmod(dir.path().c_str(), 02755), 0);
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  ASSERT_TRUE(ProfileFile(path).writeString("Set", "Lang", "Eng"));
  EXPECT_EQ(ownerOf(path).gid, 0u);
}

}  // namespace
}  // namespace norva
