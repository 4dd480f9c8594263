#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xapisrvr {

// An IPv6 address; an IPv4 address is held in its IPv4-mapped form
// (::ffff:a.b.c.d), as a dual-stack socket reports IPv4 peers.
using Address = std::array<std::uint8_t, 16>;

// A network: an address and the length of its prefix (0 to 128; an IPv4
// network's prefix counts the 96 bits of the mapping too).
struct Network {
  Address address{};
  int prefix = 128;
  bool contains(const Address& a) const;
};

// "192.168.1.5", "::1", "2001:db8::5"; nullopt for anything else.
std::optional<Address> parseAddress(const std::string& text);
// An address, or one with "/bits" (0 to 32 for IPv4, 0 to 128 for IPv6).
std::optional<Network> parseNetwork(const std::string& text);
// A peer as accept() reports it; nullopt for a family other than IPv4 and IPv6.
std::optional<Address> addressOf(const sockaddr_storage& peer);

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
  std::vector<Network> allow = {*parseNetwork("127.0.0.1"), *parseNetwork("::1")};
  std::size_t maxClients = 16;
  std::size_t maxQueueBytes = 1024 * 1024;  // unsent bytes per client before it is dropped
  // How long a command may stay unfinished while the link is up before its
  // client is told it failed and the next command goes to the agent.
  std::chrono::milliseconds resultTimeout{std::chrono::minutes(2)};

  bool allows(const Address& address) const;
};

// Section [Server] of the file; a missing file or key keeps the default, a
// value that does not parse too (each is named in `problems`).
CtiSettings readCtiSettings(const std::string& path, std::vector<std::string>* problems = nullptr);
CtiSettings parseCtiSettings(const std::string& content, std::vector<std::string>* problems = nullptr);

}  // namespace xapisrvr
