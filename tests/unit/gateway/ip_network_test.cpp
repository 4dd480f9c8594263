/*
 * These tests cover the strict parsing of numeric IP addresses and CIDR networks, prefix matching
 * between them, and the comma-list splitter that the access settings are read with. An IPv4-mapped
 * IPv6 address is parsed as IPv4, so a peer reported in that form matches IPv4 networks. Each
 * table row is checked on its own, except that network rows with a null network reuse the one
 * parsed before.
 */
#include "gateway/ip_network.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

using Bytes = std::vector<int>;

// bits() / 8 gives the number of significant bytes, 4 for IPv4 and 16 for IPv6, so the comparison
// ignores what lies past an IPv4 address.
Bytes bytesOf(const IpAddress& a) { return Bytes(a.bytes.begin(), a.bytes.begin() + a.bits() / 8); }

struct AddressCase {
  const char* text;
  bool v4;
  Bytes bytes;  // empty: not an address
};

TEST(IpAddress, ParsesNumericAddressesAndNothingElse) {
  const AddressCase cases[] = {
      {"192.168.1.10", true, {192, 168, 1, 10}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"::1", false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", false, Bytes(16, 0)},
      {"2001:DB8::ff00:42", false, {0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42}},
      {"1:2:3:4:5:6:7:8", false, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"fe80::", false, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"64:ff9b::10.0.0.5", false, {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 5}},
      // An IPv4 peer on a dual-stack socket is the IPv4 address itself.
      {"::ffff:10.0.0.5", true, {10, 0, 0, 5}},
      {"::FFFF:a00:5", true, {10, 0, 0, 5}},
      {"0:0:0:0:0:ffff:10.0.0.5", true, {10, 0, 0, 5}},
      // Not addresses.
      {"", true, {}},
      {"hello", true, {}},
      {"localhost", true, {}},
      {"256.1.1.1", true, {}},
      {"1.2.3", true, {}},
      {"1.2.3.4.5", true, {}},
      {"1.2.3.", true, {}},
      {"1..3.4", true, {}},
      {"010.0.0.1", true, {}},  // octal to some readers, decimal to others
      {"1.2.3.4 ", true, {}},
      {"-1.2.3.4", true, {}},
      {"1.2.3.4/8", true, {}},
      {"1::2::3", true, {}},
      {":::", true, {}},
      {"1:2:3:4:5:6:7", true, {}},
      {"1:2:3:4:5:6:7:8:9", true, {}},
      {"1:2:3:4:5:6:7::8", true, {}},
      {"12345::", true, {}},
      {"1:", true, {}},
      {":1", true, {}},
      {"1::2:", true, {}},
      {"g::1", true, {}},
      {"::1.2.3.4.5", true, {}},
      {"1.2.3.4::", true, {}},
      {"fe80::1%eth0", true, {}},
  };
  // v4 is compared only when parsing succeeds, so its value in the failing rows has no effect.
  for (const AddressCase& c : cases) {
    const std::optional<IpAddress> a = parseIpAddress(c.text);
    if (c.bytes.empty()) {
      EXPECT_FALSE(a.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a->v4, c.v4) << c.text;
    EXPECT_EQ(bytesOf(*a), c.bytes) << c.text;
  }
}

struct NetworkCase {
  const char* network;  // nullptr: the same network as the case before
  const char* address;
  bool inside;
};

TEST(IpNetwork, HoldsTheAddressesUnderItsPrefix) {
  const NetworkCase cases[] = {
      {"192.168.1.0/24", "192.168.1.0", true},
      {nullptr, "192.168.1.255", true},
      {nullptr, "192.168.2.1", false},
      {nullptr, "::ffff:192.168.1.77", true},
      {nullptr, "::192.168.1.77", false},         // an IPv6 address, not a mapped one
      {"192.168.1.7/24", "192.168.1.200", true},  // bits beyond the prefix do not count
      {"10.0.0.5", "10.0.0.5", true},
      {nullptr, "10.0.0.6", false},
      {"172.16.0.0/12", "172.31.255.255", true},
      {nullptr, "172.32.0.0", false},
      {"10.0.0.128/25", "10.0.0.127", false},
      {nullptr, "10.0.0.128", true},
      {"0.0.0.0/0", "203.0.113.9", true},
      {nullptr, "::1", false},  // IPv4 networks hold IPv4 addresses only
      {"::/0", "2001:db8::1", true},
      {nullptr, "127.0.0.1", false},
      {"::1", "::1", true},
      {nullptr, "::2", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {nullptr, "2001:db9::1", false},
      {"fe80::/10", "febf::1", true},
      {nullptr, "fec0::1", false},
      {"::ffff:10.0.0.0/104", "10.200.0.1", true},  // counted in IPv6 bits
      {nullptr, "11.0.0.1", false},
      {"::ffff:0:0/96", "198.51.100.1", true},
      {nullptr, "2001:db8::1", false},
  };
  // This network persists across loop passes, so each row with a null network tests the one parsed
  // for an earlier row.
  std::optional<IpNetwork> n;
  for (const NetworkCase& c : cases) {
    if (c.network) n = parseIpNetwork(c.network);
    ASSERT_TRUE(n.has_value()) << c.network;
    const std::optional<IpAddress> a = parseIpAddress(c.address);
    ASSERT_TRUE(a.has_value()) << c.address;
    EXPECT_EQ(n->contains(*a), c.inside) << c.address;
  }
}

// The prefix must be plain decimal with no sign, no leading zero and no space, and it must not
// exceed 32 for IPv4 or 128 for IPv6. A ::ffff: network must be at least /96, so it cannot reach
// past the mapped part.
TEST(IpNetwork, RejectsWhatIsNoNetwork) {
  for (const char* text :
       {"192.168.1.0/33", "::/129", "192.168.1.0/", "192.168.1.0/-1", "192.168.1.0/+8",
        "192.168.1.0/08", "192.168.1.0/8/8", "/8", "hello/8", "192.168.1.0 /24",
        "::ffff:10.0.0.0/95", "::ffff:10.0.0.0/129", "10.0.0.0/1000"}) {
    EXPECT_FALSE(parseIpNetwork(text).has_value()) << text;
  }
}

// Spaces around each entry are trimmed, and empty entries are dropped, including those made only
// of spaces.
TEST(ListEntries, SplitsAtCommasAndTrimsEachEntry) {
  EXPECT_EQ(listEntries(" 192.168.1.0/24,10.0.0.5 ,  ::1 "),
            (std::vector<std::string>{"192.168.1.0/24", "10.0.0.5", "::1"}));
  EXPECT_EQ(listEntries(", ,a,,"), std::vector<std::string>{"a"});
  EXPECT_TRUE(listEntries("  ").empty());
}

}  // namespace
}  // namespace norva
