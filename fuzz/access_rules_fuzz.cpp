// What the access settings and the server hand the gateway: comma-separated
// address lists from the configuration and peer addresses. Nothing may crash
// them, and every network holds the address it was written with.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/access_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('|');
  const std::string list = text.substr(0, split);
  const std::string peer = split == std::string::npos ? "" : text.substr(split + 1);
  const norva::AccessRules rules(list, list, static_cast<int>(size) - 8);
  rules.accessOf(peer);
  norva::readListenAddresses(list);
  for (const std::string& entry : norva::listEntries(list)) {
    const auto n = norva::parseIpNetwork(entry);
    const auto a = norva::parseIpAddress(entry.substr(0, entry.find('/')));
    if (n.has_value() != a.has_value() && entry.find('/') == std::string::npos) std::abort();
    if (n && !n->contains(*a)) std::abort();
  }
  return 0;
}
