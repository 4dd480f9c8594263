/*
 * Turns the text of a settings file into CtiSettings and converts between socket addresses and
 * their text. parseCtiSettings walks the text line by line, tracking whether it is inside the
 * [Server] section, and matches keys without regard to case. Each value is checked before it
 * replaces its default, and a rejected one is named in `problems`. readCtiSettings loads the whole
 * file and hands it to parseCtiSettings.
 */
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

// The whole text must be the number: "80x" fails because from_chars stops before the x. On failure
// `out` keeps its old value.
bool parseInt(std::string_view s, long long lo, long long hi, long long& out) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

bool CtiSettings::allows(const norva::IpAddress& address) const {
  return std::any_of(allow.begin(), allow.end(),
                     [&](const norva::IpNetwork& n) { return n.contains(address); });
}

// The address is rendered as text with inet_ntop and parsed again by parseIpAddress. Any family
// other than AF_INET or AF_INET6 leaves `bytes` null and gives nullopt.
std::optional<norva::IpAddress> addressOf(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = nullptr;
  if (peer.ss_family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
  if (peer.ss_family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
  if (bytes == nullptr || ::inet_ntop(peer.ss_family, bytes, text, sizeof text) == nullptr) {
    return std::nullopt;
  }
  return norva::parseIpAddress(text);
}

// AI_NUMERICHOST rules out name lookups, so a host name is rejected rather than resolved. Only the
// first result is kept.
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

// Any colon marks IPv6, so "::1" with port 1240 gives "[::1]:1240".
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
      // Any other header turns the flag off, so the keys under, say, [Client] are skipped until
      // [Server] appears again.
      inServer = equalsNoCase(l, "[server]");
      continue;
    }
    const std::size_t eq = l.find('=');
    // Lines without '=' and unknown keys are skipped without a complaint. A repeated key is
    // applied again, so the last valid value wins.
    if (!inServer || eq == std::string_view::npos) continue;
    const std::string_view key = trim(l.substr(0, eq));
    const std::string value(trim(l.substr(eq + 1)));
    long long v = 0;
    if (equalsNoCase(key, "listen")) {
      // Port 0 is used here only to check the text; only the text is stored.
      if (parseListenAddress(value, 0)) s.listen = value; else complain("Listen");
    } else if (equalsNoCase(key, "port")) {
      if (parseInt(value, 0, 65535, v)) s.port = static_cast<int>(v); else complain("Port");
    } else if (equalsNoCase(key, "allow")) {
      std::vector<norva::IpNetwork> allow;
      bool ok = true;
      for (const std::string& entry : norva::listEntries(value)) {
        if (const auto n = norva::parseIpNetwork(entry)) allow.push_back(*n); else ok = false;
      }
      // One bad entry discards the whole list, so the default list stays.
      if (ok) s.allow = allow; else complain("Allow");
    } else if (equalsNoCase(key, "maxclients")) {
      if (parseInt(value, 1, 1024, v)) s.maxClients = static_cast<std::size_t>(v);
      else complain("MaxClients");
    } else if (equalsNoCase(key, "maxqueuekb")) {
      // The value is in kilobytes: "64" gives 65536 bytes.
      if (parseInt(value, 1, 1024 * 1024, v)) s.maxQueueBytes = static_cast<std::size_t>(v) * 1024;
      else complain("MaxQueueKB");
    }
  }
  return s;
}

CtiSettings readCtiSettings(const std::string& path, std::vector<std::string>* problems) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives the defaults with no problems reported.
  if (!in) return CtiSettings{};
  std::ostringstream content;
  content << in.rdbuf();
  return parseCtiSettings(content.str(), problems);
}

}  // namespace xapisrvr
