/*
 * Reads a Maildir's new/ and cur/ folders through POSIX directory calls: folderTimes() takes each
 * folder's modification time, and listWaiting() collects the messages not yet seen. eachFile()
 * hands each visible name to a callback and reports whether the folder was read, missing or
 * unreadable. listWaiting() combines the two reports, so a Maildir counts as missing only when
 * both folders are absent.
 */
#include "maildir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace agentz4 {

namespace {

std::int64_t changeTime(const std::string& dir) {
  struct stat st {};
  // Anything that is not a readable directory gives -1; otherwise, for example, 5 s and 250 ns
  // give 5000000250.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

enum class FolderRead { Read, Missing, Unreadable };

template <typename Fn>
FolderRead eachFile(const std::string& dir, Fn fn) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errno == ENOENT ? FolderRead::Missing : FolderRead::Unreadable;
  // readdir() returns null both at the end and on an error, so errno is cleared before each call
  // to tell them apart.
  errno = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // Names that a line-based state file could not hold are left alone.
    if (name.empty() || name[0] == '.' || name.find('\n') != std::string::npos) continue;
    fn(name);
    errno = 0;
  }
  const bool ok = errno == 0;
  closedir(d);
  return ok ? FolderRead::Read : FolderRead::Unreadable;
}

// Example: "123.host:2,S" gives "123.host"; a name without ':' is kept whole.
std::string uniqueOf(const std::string& name) { return name.substr(0, name.find(':')); }

// The flags of a cur/ name "unique:2,FLAGS"; empty when it has none.
std::string flagsOf(const std::string& name) {
  const auto info = name.find(":2,");
  return info == std::string::npos ? std::string() : name.substr(info + 3);
}

}  // namespace

FolderTimes folderTimes(const std::string& maildir) {
  return {changeTime(maildir + "/new"), changeTime(maildir + "/cur")};
}

Listing listWaiting(const std::string& maildir, std::vector<WaitingMessage>& out,
                    std::set<std::string>* seen) {
  out.clear();
  if (seen != nullptr) seen->clear();
  const FolderRead fresh = eachFile(maildir + "/new", [&](const std::string& name) {
    out.push_back({uniqueOf(name), maildir + "/new/" + name});
  });
  const FolderRead cur = eachFile(maildir + "/cur", [&](const std::string& name) {
    const std::string flags = flagsOf(name);
    const bool trashed = flags.find('T') != std::string::npos;
    if (flags.find('S') != std::string::npos || trashed) {
      // Trashed messages are neither waiting nor seen; seen ones are collected only when the
      // caller passes a set.
      if (seen != nullptr && !trashed) seen->insert(uniqueOf(name));
      return;
    }
    out.push_back({uniqueOf(name), maildir + "/cur/" + name});
  });
  // One folder read and the other missing still counts as Read.
  if (fresh == FolderRead::Unreadable || cur == FolderRead::Unreadable) return Listing::Unreadable;
  return fresh == FolderRead::Missing && cur == FolderRead::Missing ? Listing::Missing
                                                                    : Listing::Read;
}

}  // namespace agentz4
