/*
 * Collects datagrams on a Unix socket bound at "notify" in its own temporary folder. The
 * constructor binds the socket, opens a stop pipe and starts a reader thread. That thread appends
 * each datagram to messages_ under the mutex and wakes the waiters, which re-check the list under
 * the same lock. The destructor writes to the pipe to end the thread before it closes the
 * descriptors.
 */
#include "support/notify_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/installed_copy.h"

namespace norva::test {

NotifySocket::NotifySocket() : path_(dir_.file("notify")) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, hence the >= test.
  if (fd_ < 0 || path_.size() >= sizeof addr.sun_path) throw std::runtime_error("notify socket");
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::pipe2(stopFds_, O_CLOEXEC) != 0) {
    throw std::runtime_error("notify socket bind");
  }
  // Started last, after bind and pipe have succeeded, so a constructor that throws never leaves a
  // running thread.
  reader_ = std::thread([this] { run(); });
}

NotifySocket::~NotifySocket() {
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(stopFds_[1], &byte, 1);
  reader_.join();
  ::close(fd_);
  ::close(stopFds_[0]);
  ::close(stopFds_[1]);
}

void NotifySocket::run() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // A byte on the stop pipe ends the loop even while datagrams are still waiting.
    if (fds[1].revents != 0) return;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) continue;
    std::lock_guard lock(mutex_);
    messages_.emplace_back(buf, static_cast<size_t>(n));
    arrived_.notify_all();
  }
}

bool NotifySocket::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] {
    for (const std::string& m : messages_) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

bool NotifySocket::waitForExactly(const std::string& message, std::chrono::milliseconds timeout,
                                  int count) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] {
    // Compares whole messages: with count 2, two identical datagrams must arrive, and one holding
    // extra text does not match.
    return std::count(messages_.begin(), messages_.end(), message) >= count;
  });
}

std::vector<std::string> NotifySocket::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> NotifySocket::serviceEnv() const {
  std::vector<std::string> env = kHeadlessEnv;
  env.push_back(envEntry());
  return env;
}

// A function-local static, so one socket is made on the first call and shared by every later call
// for the rest of the program.
std::vector<std::string> serviceEnv() {
  static NotifySocket shared;
  return shared.serviceEnv();
}

}  // namespace norva::test
