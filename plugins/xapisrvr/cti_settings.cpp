#include "cti_settings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/text_util.h"

namespace xapisrvr {

using norva::equalsNoCase;
using norva::trim;

namespace {

bool parseInt(std::string_view s, long long lo, long long hi, long long& out) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

bool Network::contains(const Address& a) const {
  int bits = prefix;
  for (std::size_t i = 0; i < a.size() && bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
    if ((a[i] & mask) != (address[i] & mask)) return false;
  }
  return true;
}

bool CtiSettings::allows(const Address& address) const {
  return std::any_of(allow.begin(), allow.end(),
                     [&](const Network& n) { return n.contains(address); });
}

namespace {

Address mapped(const in_addr& v4) {
  Address a{};
  a[10] = a[11] = 0xFF;
  std::memcpy(a.data() + 12, &v4, 4);
  return a;
}

}  // namespace

std::optional<Address> parseAddress(const std::string& text) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return mapped(v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  Address a{};
  std::memcpy(a.data(), &v6, a.size());
  return a;
}

std::optional<Network> parseNetwork(const std::string& text) {
  const std::size_t slash = text.find('/');
  const std::string host = text.substr(0, slash);
  const std::optional<Address> address = parseAddress(host);
  if (!address) return std::nullopt;
  const bool v4 = host.find(':') == std::string::npos;
  Network n{*address, 128};
  if (slash != std::string::npos) {
    long long bits = 0;
    if (!parseInt(text.substr(slash + 1), 0, v4 ? 32 : 128, bits)) return std::nullopt;
    n.prefix = static_cast<int>(bits) + (v4 ? 96 : 0);
  }
  return n;
}

std::optional<Address> addressOf(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    return mapped(reinterpret_cast<const sockaddr_in&>(peer).sin_addr);
  }
  if (peer.ss_family != AF_INET6) return std::nullopt;
  Address a{};
  std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, a.size());
  return a;
}

std::optional<ListenAddress> parseListenAddress(const std::string& text, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (text.empty() || ::getaddrinfo(text.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return std::nullopt;
  }
  ListenAddress l;
  l.length = found->ai_addrlen;
  std::memcpy(&l.address, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  return l;
}

std::string hostPort(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

CtiSettings parseCtiSettings(const std::string& content, std::vector<std::string>* problems) {
  CtiSettings s;
  const auto complain = [&](const std::string& key) {
    if (problems != nullptr) problems->push_back(key);
  };
  std::istringstream in(content);
  std::string line;
  bool inServer = false;
  while (std::getline(in, line)) {
    const std::string_view l = trim(line);
    if (l.empty() || l[0] == ';' || l[0] == '#') continue;
    if (l[0] == '[') {
      inServer = equalsNoCase(l, "[server]");
      continue;
    }
    const std::size_t eq = l.find('=');
    if (!inServer || eq == std::string_view::npos) continue;
    const std::string_view key = trim(l.substr(0, eq));
    const std::string value(trim(l.substr(eq + 1)));
    long long v = 0;
    if (equalsNoCase(key, "listen")) {
      if (parseListenAddress(value, 0)) s.listen = value; else complain("Listen");
    } else if (equalsNoCase(key, "port")) {
      if (parseInt(value, 0, 65535, v)) s.port = static_cast<int>(v); else complain("Port");
    } else if (equalsNoCase(key, "allow")) {
      std::vector<Network> allow;
      std::string item;
      std::istringstream items(value);
      bool ok = true;
      while (std::getline(items, item, ',')) {
        const std::string network(trim(item));
        if (network.empty()) continue;
        if (const auto n = parseNetwork(network)) allow.push_back(*n); else ok = false;
      }
      if (ok) s.allow = allow; else complain("Allow");
    } else if (equalsNoCase(key, "maxclients")) {
      if (parseInt(value, 1, 1024, v)) s.maxClients = static_cast<std::size_t>(v);
      else complain("MaxClients");
    } else if (equalsNoCase(key, "maxqueuekb")) {
      if (parseInt(value, 1, 1024 * 1024, v)) s.maxQueueBytes = static_cast<std::size_t>(v) * 1024;
      else complain("MaxQueueKB");
    }
  }
  return s;
}

CtiSettings readCtiSettings(const std::string& path, std::vector<std::string>* problems) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return CtiSettings{};
  std::ostringstream content;
  content << in.rdbuf();
  return parseCtiSettings(content.str(), problems);
}

}  // namespace xapisrvr
