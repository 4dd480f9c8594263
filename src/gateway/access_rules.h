#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/ip_network.h"

namespace norva {

enum class ClientAccess { Refused, ReadOnly, Full };

// Who may use the gateway: the networks whose clients are let in (none
// listed: everyone), those whose clients may only read, and how many
// connections may be open at once (0: no limit). An entry that cannot be
// understood is reported and never lets anyone in or through whom the rest
// would keep out.
class AccessRules {
 public:
  AccessRules() = default;
  AccessRules(std::string_view allow, std::string_view readOnly, int maxClients);

  // One text for each entry that could not be understood, naming its key.
  const std::vector<std::string>& problems() const { return problems_; }

  // `peer`: the client's address as the server reports it.
  ClientAccess accessOf(std::string_view peer) const;
  // Whether a connection may stay while `open` are open, itself included.
  bool hasRoomFor(int open) const { return maxClients_ <= 0 || open <= maxClients_; }
  int maxClients() const { return maxClients_; }

  // The requests a read-only client may have sent to the PBX: the reads.
  static bool isRead(const std::uint8_t* request, int length);

 private:
  bool allowListed_ = false;  // Allow had entries: only their networks are let in
  std::vector<IpNetwork> allow_;
  bool everyoneReadOnly_ = false;
  std::vector<IpNetwork> readOnly_;
  int maxClients_ = 0;
  std::vector<std::string> problems_;
};

// The addresses to listen on, as the server takes them; none means every
// local address. Bad entries are reported and left out; when none is left,
// `nowhere` says the server must not listen at all rather than everywhere.
struct ListenAddresses {
  std::vector<std::string> addresses;
  std::vector<std::string> problems;
  bool nowhere = false;
};
ListenAddresses readListenAddresses(std::string_view setting);

}  // namespace norva
