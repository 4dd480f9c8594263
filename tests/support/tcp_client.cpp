/*
 * Wraps a blocking loopback IPv4 socket. The constructor retries bind and connect on a fresh
 * socket every 50 ms until the deadline, and leaves `fd_` at -1 if it never connects. receive
 * gathers bursts of data using poll. freeTcpPort asks the system for an unused port by binding to
 * port 0 and reading back the port it was given.
 */
#include "support/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace norva::test {

namespace {

sockaddr_in ipv4(const char* address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

sockaddr_in loopback(int port) { return ipv4("127.0.0.1", port); }

}  // namespace

TcpClient::TcpClient(int port, std::chrono::milliseconds timeout, const char* from,
                     const char* to) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  const sockaddr_in a = ipv4(to, port);
  // Port 0 lets the system pick the local port, so only the source address is fixed.
  const sockaddr_in local = ipv4(from ? from : "0.0.0.0", 0);
  // Runs at least once, so a zero timeout still makes one attempt.
  do {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      return;
    }
    ::close(fd_);
    fd_ = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
}

TcpClient::~TcpClient() { close(); }

void TcpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TcpClient::send(const std::vector<std::uint8_t>& bytes) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; a short send
  // counts as failure.
  return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(bytes.size());
}

std::vector<std::uint8_t> TcpClient::receive(std::chrono::milliseconds timeout,
                                             std::chrono::milliseconds quiet) {
  std::vector<std::uint8_t> out;
  int wait = static_cast<int>(timeout.count());
  while (fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout, an error or a close ends the gathering. After the first chunk the wait shrinks to
    // `quiet`: for example, up to 2000 ms for the first byte, then 100 ms between chunks.
    if (::poll(&p, 1, wait) <= 0) break;
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
    wait = static_cast<int>(quiet.count());
  }
  return out;
}

bool TcpClient::closedByPeer(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  std::uint8_t byte;
  // A readable socket where recv returns 0 (an orderly close) or an error means closed. A byte
  // that did arrive means the connection is still open, and that byte is consumed.
  return ::recv(fd_, &byte, 1, 0) <= 0;
}

int freeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The socket is closed before returning, so the port is free only as of that moment.
  return ntohs(a.sin_port);
}

}  // namespace norva::test
