#include "core/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/text_util.h"

namespace norva {

ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  exists_ = true;
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      if (lines_.empty()) crlf_ = true;
    }
    lines_.push_back(std::move(line));
    start = end + 1;
  }
  parse();
}

void ProfileFile::parse() {
  sections_.clear();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string_view line = trim(lines_[i]);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      const std::string_view name =
          close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1);
      sections_.push_back(Section{i, std::string(trim(name)), {}, {}});
      continue;
    }
    if (sections_.empty()) continue;  // lines before the first section belong to none
    Section& section = sections_.back();
    section.contentLines.push_back(i);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    section.entries.push_back(Entry{i, std::string(trim(line.substr(0, eq))), std::string(value)});
  }
}

const ProfileFile::Section* ProfileFile::findSection(std::string_view name) const {
  for (const Section& s : sections_) {
    if (equalsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

std::optional<std::string> ProfileFile::find(std::string_view section, std::string_view key) const {
  const Section* s = findSection(section);
  if (s == nullptr) return std::nullopt;
  for (const Entry& e : s->entries) {
    if (equalsNoCase(e.key, key)) return e.value;
  }
  return std::nullopt;
}

std::string ProfileFile::readString(std::string_view section, std::string_view key,
                                    const std::string& fallback) const {
  return find(section, key).value_or(fallback);
}

std::optional<int> ProfileFile::parseInteger(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int ProfileFile::readInteger(std::string_view section, std::string_view key, int fallback) const {
  const auto text = find(section, key);
  if (!text) return fallback;
  return parseInteger(*text).value_or(fallback);
}

bool ProfileFile::readBool(std::string_view section, std::string_view key, bool fallback) const {
  const auto text = find(section, key);
  if (!text) return fallback;
  const auto value = parseInteger(*text);
  return value ? *value != 0 : fallback;
}

std::vector<std::string> ProfileFile::sectionLines(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = findSection(section)) {
    for (const Entry& e : s->entries) out.push_back(e.key + "=" + e.value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ProfileFile::sectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  if (const Section* s = findSection(section)) {
    for (const Entry& e : s->entries) out.emplace_back(e.key, e.value);
  }
  return out;
}

bool ProfileFile::writeString(std::string_view section, std::string_view key,
                              std::string_view value) {
  // A value must stay on its own line.
  std::string clean;
  for (char c : value) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  if (const Section* s = findSection(section)) {
    for (const Entry& e : s->entries) {
      if (equalsNoCase(e.key, key)) {
        lines_[e.line] = e.key + "=" + clean;
        parse();
        return save();
      }
    }
    const std::size_t after = s->contentLines.empty() ? s->headerLine : s->contentLines.back();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after + 1),
                  std::string(key) + "=" + clean);
  } else {
    if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::string(key) + "=" + clean);
  }
  parse();
  return save();
}

bool ProfileFile::writeInteger(std::string_view section, std::string_view key, int value) {
  return writeString(section, key, std::to_string(value));
}

bool ProfileFile::writeBool(std::string_view section, std::string_view key, bool value) {
  return writeString(section, key, value ? "1" : "0");
}

namespace {

// The file a path names, through any chain of symbolic links: a packaged
// configuration is a link beside the program to the file under /etc.
std::string linkTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p.string();
}

bool writeAll(int fd, const std::string& data, off_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// How replacing a file by a new one ended.
enum class Replaced { Done, Failed, NotAllowed };

// A new file beside the target, renamed over it, so that a crash mid-write
// never leaves half a configuration. It takes the old file's owner, group and
// mode. NotAllowed (and nothing changed) when this user may not make a file
// in that folder, or not give it that owner: an operator who may edit the
// file but does not own it.
Replaced replaceByRename(const std::string& target, const std::string& content,
                         const struct stat* old) {
  const std::string temp = target + ".new~";
  ::unlink(temp.c_str());  // left over from a crash; O_EXCL never follows a link there
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EACCES || errno == EPERM ? Replaced::NotAllowed : Replaced::Failed;
  Replaced result =
      writeAll(fd, content, 0) && ::fsync(fd) == 0 ? Replaced::Done : Replaced::Failed;
  if (result == Replaced::Done && old != nullptr) {
    // The owner first: changing it may clear mode bits that fchmod then sets.
    // (A new file's group may also come from a set-group-ID folder.)
    struct stat made {};
    const bool same =
        ::fstat(fd, &made) == 0 && made.st_uid == old->st_uid && made.st_gid == old->st_gid;
    if (!same && ::fchown(fd, old->st_uid, old->st_gid) != 0) result = Replaced::NotAllowed;
    if (result == Replaced::Done && ::fchmod(fd, old->st_mode & 07777) != 0) {
      result = Replaced::Failed;
    }
  }
  if (::close(fd) != 0 && result == Replaced::Done) result = Replaced::Failed;
  if (result == Replaced::Done && ::rename(temp.c_str(), target.c_str()) != 0) {
    result = Replaced::Failed;
  }
  if (result != Replaced::Done) ::unlink(temp.c_str());
  return result;
}

// The file rewritten where it is: the same inode keeps its owner, group and
// mode. The space is reserved first, so a full disk fails before any byte
// of the old content is overwritten.
bool rewriteInPlace(const std::string& target, const std::string& content) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto size = static_cast<off_t>(content.size());
  const int reserved = size > 0 ? ::posix_fallocate(fd, 0, size) : 0;
  bool ok = reserved == 0 || reserved == EOPNOTSUPP || reserved == EINVAL;
  ok = ok && writeAll(fd, content, 0) && ::ftruncate(fd, size) == 0 && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool ProfileFile::save() {
  std::string content;
  const char* eol = crlf_ ? "\r\n" : "\n";
  for (const std::string& line : lines_) content += line + eol;
  // The file a link points to is rewritten; the link stays a link.
  const std::string target = linkTarget(path_);
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  if (existed && !S_ISREG(old.st_mode)) return false;
  const Replaced replaced = replaceByRename(target, content, existed ? &old : nullptr);
  if (replaced == Replaced::Failed) return false;
  if (replaced == Replaced::NotAllowed && !(existed && rewriteInPlace(target, content))) {
    return false;
  }
  exists_ = true;
  return true;
}

}  // namespace norva
