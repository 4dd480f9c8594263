#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

// A numeric IP address. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is the
// IPv4 address itself: that is how IPv4 peers look on a dual-stack socket.
struct IpAddress {
  bool v4 = true;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  int bits() const { return v4 ? 32 : 128; }
  bool operator==(const IpAddress&) const = default;
};

// Dotted quad (no leading zeros, which some readers take for octal) or
// IPv6 text with an optional dotted tail; no names, no zone, no blanks.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// An address with a prefix length: "192.168.1.0/24", "2001:db8::/32"; a bare
// address is the network of that one host. Bits beyond the prefix are
// ignored ("192.168.1.7/24" is 192.168.1.0/24).
struct IpNetwork {
  IpAddress base;
  int prefixLength = 0;

  // IPv4 networks hold IPv4 addresses only, IPv6 networks IPv6 ones.
  bool contains(const IpAddress& address) const;
};

std::optional<IpNetwork> parseIpNetwork(std::string_view text);

// The entries of a comma-separated setting, trimmed; empty ones are dropped.
std::vector<std::string> listEntries(std::string_view text);

}  // namespace norva
