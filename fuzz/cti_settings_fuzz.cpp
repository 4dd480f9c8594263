// The CTI server library's settings file, as an operator may write it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cti_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const xapisrvr::CtiSettings s = xapisrvr::parseCtiSettings(content);
  // What the server relies on in settings it was given.
  if (!xapisrvr::parseListenAddress(s.listen, s.port)) std::abort();
  if (s.port < 0 || s.port > 65535 || s.maxClients == 0 || s.maxQueueBytes == 0) std::abort();
  for (const norva::IpNetwork& n : s.allow) {
    if (n.prefixLength < 0 || n.prefixLength > n.base.bits()) std::abort();
    if (!s.allows(n.base)) std::abort();
  }
  return 0;
}
