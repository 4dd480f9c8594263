#include "gateway/access_rules.h"

#include <algorithm>

namespace norva {

namespace {

// Reads a list of networks; returns false when some entry was not one.
bool readNetworks(std::string_view setting, const char* key, const char* consequence,
                  std::vector<IpNetwork>& out, std::vector<std::string>& problems) {
  bool allUnderstood = true;
  for (const std::string& entry : listEntries(setting)) {
    if (const std::optional<IpNetwork> n = parseIpNetwork(entry)) {
      out.push_back(*n);
    } else {
      problems.push_back(std::string(key) + ": \"" + entry + "\" is not an address or network; " +
                         consequence);
      allUnderstood = false;
    }
  }
  return allUnderstood;
}

bool inAny(const std::vector<IpNetwork>& networks, const IpAddress& a) {
  return std::any_of(networks.begin(), networks.end(),
                     [&a](const IpNetwork& n) { return n.contains(a); });
}

std::string dotted(const IpAddress& a) {
  return std::to_string(a.bytes[0]) + "." + std::to_string(a.bytes[1]) + "." +
         std::to_string(a.bytes[2]) + "." + std::to_string(a.bytes[3]);
}

// The commands that only read: an item (0), the information record (2), the
// last accounting record again (5), the configuration block (13), the
// command-14 block (14), the queue data (33). Not 4: the PBX hands each
// accounting record out once, and the agent's own collection would miss it.
constexpr std::uint8_t kReadCommands[] = {0, 2, 5, 13, 14, 33};

}  // namespace

AccessRules::AccessRules(std::string_view allow, std::string_view readOnly, int maxClients)
    : allowListed_(!listEntries(allow).empty()), maxClients_(std::max(maxClients, 0)) {
  // Leaving out a bad Allow entry lets fewer in; leaving out a bad ReadOnly
  // entry would let its clients write, so then nobody may.
  readNetworks(allow, "[Access] Allow", "left out", allow_, problems_);
  everyoneReadOnly_ = !readNetworks(readOnly, "[Access] ReadOnly", "every client is read-only",
                                    readOnly_, problems_);
}

ClientAccess AccessRules::accessOf(std::string_view peer) const {
  // A link-local peer comes with its interface ("fe80::1%eth0").
  const std::optional<IpAddress> a = parseIpAddress(peer.substr(0, peer.find('%')));
  if (allowListed_ && !(a && inAny(allow_, *a))) return ClientAccess::Refused;
  if (everyoneReadOnly_ || (!readOnly_.empty() && !a) || (a && inAny(readOnly_, *a))) {
    return ClientAccess::ReadOnly;
  }
  return ClientAccess::Full;
}

bool AccessRules::isRead(const std::uint8_t* request, int length) {
  return length >= 1 && std::find(std::begin(kReadCommands), std::end(kReadCommands), request[0]) !=
                            std::end(kReadCommands);
}

ListenAddresses readListenAddresses(std::string_view setting) {
  ListenAddresses out;
  std::vector<IpAddress> seen;
  const std::vector<std::string> entries = listEntries(setting);
  for (const std::string& entry : entries) {
    const std::optional<IpAddress> a = parseIpAddress(entry);
    if (!a) {
      out.problems.push_back("[Set] IPListen: \"" + entry + "\" is not an address; left out");
      continue;
    }
    if (std::find(seen.begin(), seen.end(), *a) != seen.end()) continue;
    seen.push_back(*a);
    // An IPv4-mapped entry is bound as the IPv4 address it stands for.
    out.addresses.push_back(a->v4 ? dotted(*a) : entry);
  }
  out.nowhere = !entries.empty() && out.addresses.empty();
  return out;
}

}  // namespace norva
