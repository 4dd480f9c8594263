#include "platform/posix/posix_accounting_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/cp1250.h"

namespace norva {

namespace {

// A record is at most 255 bytes; a last line longer than this is none of them.
constexpr off_t kTailRead = 1024;

int openFile(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(fileSystemPath(path).c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads `count` bytes from `offset`; false when the file has fewer.
bool readAt(int fd, char* buffer, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool syncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool lockExclusive(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool PosixAccountingFile::appendRecord(const std::string& path, const std::string& bytes) {
  // Read access only serves the look at the last byte; a file that grants
  // writing alone is still appended to.
  int fd = openFile(path, O_RDWR | O_APPEND | O_CREAT);
  if (fd < 0 && errno == EACCES) fd = openFile(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return false;

  struct stat before {};
  bool ok = lockExclusive(fd) && ::fstat(fd, &before) == 0;
  if (ok) {
    // A last line left without its line break (the power went during a
    // write) is ended first, so the record gets a line of its own.
    char last = '\n';
    if (before.st_size > 0) readAt(fd, &last, 1, before.st_size - 1);
    // The line goes out as one buffer, so a reader rarely sees half of it.
    ok = writeAll(fd, (last == '\n' ? "" : "\r\n") + bytes + "\r\n") && syncData(fd);
    // A part of the record left behind would be followed by the whole record
    // when it is fetched again: take it back.
    if (!ok && ::ftruncate(fd, before.st_size) == 0) syncData(fd);
  }
  // close() releases the lock. On Linux the descriptor is gone even when it
  // reports EINTR, so it is not retried.
  if (::close(fd) != 0) ok = false;
  return ok;
}

std::string PosixAccountingFile::lastRecord(const std::string& path) {
  const int fd = openFile(path, O_RDONLY);
  if (fd < 0) return {};
  std::string tail;
  bool fromStart = false;  // the tail holds the beginning of its first line
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    const off_t from = std::max<off_t>(st.st_size - kTailRead, 0);
    tail.resize(static_cast<std::size_t>(st.st_size - from));
    if (!readAt(fd, tail.data(), tail.size(), from)) tail.clear();
    fromStart = from == 0;
  }
  ::close(fd);
  if (tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "\r\n") == 0) {
    tail.resize(tail.size() - 2);
  }
  const std::size_t lineBreak = tail.rfind('\n');
  if (lineBreak != std::string::npos) return tail.substr(lineBreak + 1);
  return fromStart ? tail : std::string();
}

}  // namespace norva
