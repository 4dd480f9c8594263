/*
 * Keeps outgoing messages as one file each in a spool folder, in a small text format: a magic
 * line, key-value header lines, a blank line and the body. put encodes an entry, writes it synced
 * to a dot-named temporary file and renames it to a time-ordered name, so waiting() lists only
 * finished files, oldest first. read decodes one entry; remove deletes it, and fail moves it to
 * failed/ with a .why file. Each change is followed by a sync of its folder, and open clears the
 * temporaries left by an earlier run.
 */
#include "spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace agentz4 {

namespace {

// The first line of every spool file; decodeEntry refuses a file without it.
constexpr const char* kMagic = "agentz4-spool 1";

// A header value holds no line break.
std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

}  // namespace

bool makeDir(const std::string& path) {
  // mkdir fails on an existing path, so success also comes from finding a directory there; an
  // existing plain file gives false.
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeNewFile(const std::string& path, const std::string& text) {
  // O_EXCL makes an existing file a failure without touching it, so a new name never overwrites
  // another entry.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the file is renamed into view; a failed sync or close
  // counts as a failed write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool syncFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // The folder of "a.msg" is ".", the folder of "/a.msg" is "/", and the folder of "spool/a.msg"
  // is "spool".
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string encodeEntry(const SpoolEntry& e) {
  std::string out = std::string(kMagic) + "\n";
  // A type that is a newline or NUL would break the line format, so it is written as '?'.
  out += "type " + std::string(1, e.type == '\n' || e.type == 0 ? '?' : e.type) + "\n";
  out += "flag " + std::to_string(e.flag) + "\n";
  out += "recipient " + oneLine(e.recipient) + "\n";
  out += "subject " + oneLine(e.subject) + "\n";
  // The blank line ends the header; the body follows unchanged, whatever it holds.
  out += "\n" + e.body;
  return out;
}

bool decodeEntry(const std::string& text, SpoolEntry& out) {
  SpoolEntry e;
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    const std::size_t end = text.find('\n', pos);
    // A header not ended by a blank line means a cut file, and the entry is refused.
    if (end == std::string::npos) return false;
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kMagic) return false;
      first = false;
      continue;
    }
    if (line.empty()) break;
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    // Unknown keys are skipped; an empty type reads as '?', just as encodeEntry writes it.
    if (key == "type") e.type = value.empty() ? '?' : value[0];
    if (key == "flag") e.flag = static_cast<std::uint8_t>(std::atoi(value.c_str()));
    if (key == "recipient") e.recipient = value;
    if (key == "subject") e.subject = value;
  }
  e.body = text.substr(pos);
  out = std::move(e);
  return true;
}

Spool::Spool(std::string folder) : folder_(std::move(folder)) {}

bool Spool::open() {
  if (!makeDir(folder_) || !makeDir(failedFolder())) return false;
  // A temporary file is never renamed once its writer has gone.
  if (DIR* d = opendir(folder_.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // Only names shaped like put's temporaries match: a dot, at least one more character, then
      // ".tmp".
      if (name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) {
        ::unlink((folder_ + "/" + name).c_str());
      }
    }
    closedir(d);
  }
  return true;
}

std::string Spool::put(const SpoolEntry& entry) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char name[64];
  // The zero-padded milliseconds come first, so name order equals time order, e.g.
  // 0001700000000-000001-4321.msg; the sequence and the process id keep two entries of the same
  // millisecond apart.
  std::snprintf(name, sizeof name, "%013lld-%06u-%d.msg", static_cast<long long>(ms),
                ++sequence_ % 1000000u, static_cast<int>(::getpid()));
  const std::string temp = folder_ + "/." + name + ".tmp";
  const std::string path = folder_ + "/" + name;
  // An empty name tells the caller that nothing was kept.
  if (!writeNewFile(temp, encodeEntry(entry))) return {};
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return {};
  }
  // Taken means kept: the agent clears the PBX's slot once this returns.
  syncFolderOf(path);
  return name;
}

std::vector<std::string> Spool::waiting() const {
  std::vector<std::string> out;
  DIR* d = opendir(folder_.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // Dot names, the temporaries among them, are skipped, and so are "." and "..".
    if (name.size() > 4 && name[0] != '.' && name.compare(name.size() - 4, 4, ".msg") == 0) {
      out.push_back(name);
    }
  }
  closedir(d);
  // Sorting the names sorts the entries by the time they were taken, because of the padded prefix.
  std::sort(out.begin(), out.end());
  return out;
}

bool Spool::read(const std::string& name, SpoolEntry& out) const {
  std::ifstream in(folder_ + "/" + name, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return decodeEntry(text, out);
}

bool Spool::remove(const std::string& name) {
  const std::string path = folder_ + "/" + name;
  if (::unlink(path.c_str()) != 0) return false;
  syncFolderOf(path);
  return true;
}

bool Spool::fail(const std::string& name, const std::string& reason) {
  const std::string target = failedFolder() + "/" + name;
  if (std::rename((folder_ + "/" + name).c_str(), target.c_str()) != 0) return false;
  // The reason file is written after the move, and a failure to write it does not undo the move.
  writeNewFile(target + ".why", reason + "\n");
  syncFolderOf(target);
  // Both folders are synced, because the entry appeared in failed/ and left the spool folder.
  syncFolderOf(folder_ + "/" + name);
  return true;
}

std::int64_t Spool::takenMs(const std::string& name) {
  std::int64_t ms = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), ms);
  // from_chars reads the leading digits, and the name counts only when a '-' follows them, so
  // "1700-000001-9.msg" gives 1700 and "x.msg" gives -1.
  return ec == std::errc() && end < name.data() + name.size() && *end == '-' ? ms : -1;
}

}  // namespace agentz4
