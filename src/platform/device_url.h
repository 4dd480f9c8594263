#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva {

// A PBX line reached through a serial device server: "tcp://host:port" is a
// raw TCP connection, "rfc2217://host:port" a Telnet connection that also
// sets the server's line. An IPv6 host is written in brackets
// ("rfc2217://[fe80::1%eth0]:4001"); host holds it without them.
struct DeviceUrl {
  enum class Kind { Raw, Rfc2217 };
  Kind kind = Kind::Raw;
  std::string host;
  int port = 0;

  bool operator==(const DeviceUrl&) const = default;
};

// True when the text begins with one of the two schemes (any case), whether
// or not the rest is valid: such a name is never a local device.
bool hasDeviceUrlScheme(std::string_view text);

// The URL, or nothing when the text is not exactly one: a known scheme, a
// host (bracketed when it holds ':'), and a port 1..65535.
std::optional<DeviceUrl> parseDeviceUrl(std::string_view text);

// Where the URL at the front of text ends: after the scheme, the host and,
// when present, ":" with the port digits. npos when text has no URL scheme.
std::size_t deviceUrlLength(std::string_view text);

}  // namespace norva
