#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/ip_network.h"

namespace xapisrvr {

// A peer as accept() reports it, an IPv4-mapped one as IPv4; nullopt for
// a family other than IPv4 and IPv6.
std::optional<norva::IpAddress> addressOf(const sockaddr_storage& peer);

// A numeric address to listen on, either family ("fe80::1%eth0" with its
// interface); nullopt when it is not one.
struct ListenAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};
std::optional<ListenAddress> parseListenAddress(const std::string& text, int port);
// "127.0.0.1:1240", "[::1]:1240".
std::string hostPort(const std::string& host, int port);

// How the server listens, whom it lets in and how long it waits for the
// agent.
struct CtiSettings {
  std::string listen = "127.0.0.1";
  int port = 1240;                      // 0: any free port (tests)
  std::vector<norva::IpNetwork> allow = {*norva::parseIpNetwork("127.0.0.1"),
                                         *norva::parseIpNetwork("::1")};
  std::size_t maxClients = 16;
  std::size_t maxQueueBytes = 1024 * 1024;  // unsent bytes per client before it is dropped
  // How long a command may stay unfinished while the link is up before its
  // client is told it failed and the next command goes to the agent.
  std::chrono::milliseconds resultTimeout{std::chrono::minutes(2)};

  bool allows(const norva::IpAddress& address) const;
};

// Section [Server] of the file; a missing file or key keeps the default, a
// value that does not parse too (each is named in `problems`).
CtiSettings readCtiSettings(const std::string& path, std::vector<std::string>* problems = nullptr);
CtiSettings parseCtiSettings(const std::string& content, std::vector<std::string>* problems = nullptr);

}  // namespace xapisrvr
