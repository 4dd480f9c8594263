/*
 * Checks parseDeviceUrl against a table of accepted and rejected texts, and deviceUrlLength, which
 * measures how much of a longer device name is the URL.
 */
#include "platform/device_url.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

using K = DeviceUrl::Kind;

// Schemes match in any case, with tcp giving Raw and rfc2217 giving Rfc2217, and the host keeps
// its case. The port must be plain decimal from 1 to 65535, leading zeros allowed. Brackets are
// stripped from an IPv6 host, zone included, and nothing may follow the port.
TEST(DeviceUrl, Parses) {
  struct Case {
    const char* text;
    std::optional<DeviceUrl> want;
  };
  const Case cases[] = {
      {"tcp://10.0.0.5:4001", DeviceUrl{K::Raw, "10.0.0.5", 4001}},
      {"rfc2217://pbx-line.example:2217", DeviceUrl{K::Rfc2217, "pbx-line.example", 2217}},
      {"RFC2217://Host:1", DeviceUrl{K::Rfc2217, "Host", 1}},
      {"Tcp://h:65535", DeviceUrl{K::Raw, "h", 65535}},
      {"tcp://h:04001", DeviceUrl{K::Raw, "h", 4001}},
      {"rfc2217://[::1]:4001", DeviceUrl{K::Rfc2217, "::1", 4001}},
      {"tcp://[fe80::1%eth0]:4001", DeviceUrl{K::Raw, "fe80::1%eth0", 4001}},
      {"tcp://[::ffff:127.0.0.1]:4001", DeviceUrl{K::Raw, "::ffff:127.0.0.1", 4001}},
      // Not a URL of a device server.
      {"tcp://h", std::nullopt},
      {"tcp://h:", std::nullopt},
      {"tcp://:4001", std::nullopt},
      {"tcp://h:0", std::nullopt},
      {"tcp://h:65536", std::nullopt},
      {"tcp://h:-1", std::nullopt},
      {"tcp://h:+1", std::nullopt},
      {"tcp://h:40x", std::nullopt},
      {"tcp://h:4001/", std::nullopt},
      {"tcp://h:4001:19200", std::nullopt},
      {"tcp://::1:4001", std::nullopt},  // an IPv6 address needs its brackets
      {"tcp://[::1:4001", std::nullopt},
      {"tcp://[::1]", std::nullopt},
      {"tcp://[h]:4001", std::nullopt},  // brackets only around an IPv6 address
      {"tcp://[]:4001", std::nullopt},
      {"tcp://h h:4001", std::nullopt},
      {"udp://h:4001", std::nullopt},
      {"telnet://h:4001", std::nullopt},
      {"tcp:/h:4001", std::nullopt},
      {"/dev/ttyUSB0", std::nullopt},
      {"COM2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDeviceUrl(c.text), c.want) << c.text;
  }
}

TEST(DeviceUrl, LengthOfAUrlAtTheFront) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"tcp://h:4001:19200,N,8,1", 12},
      {"rfc2217://[::1]:4001:19200", 20},
      {"rfc2217://[::1]", 15},
      {"tcp://h", 7},
      {"tcp://h,9600", 7},
      {"tcp://[::1", 10},  // an unclosed bracket takes the rest
      {"COM2:19200", std::string::npos},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(deviceUrlLength(text), want) << text;
  }
}

}  // namespace
}  // namespace norva
