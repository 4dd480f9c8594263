/*
 * These tests cover AccessRules. From the Allow and ReadOnly lists it decides whether each peer is
 * refused, read-only or given full access, and it lists every bad entry. The tests also check the
 * limit on simultaneous clients, which requests count as reads, and how readListenAddresses
 * filters the IPListen setting.
 */
#include "gateway/access_rules.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

// These one-letter names keep each expected row of the tables below on a single line.
constexpr ClientAccess R = ClientAccess::Refused;
constexpr ClientAccess O = ClientAccess::ReadOnly;
constexpr ClientAccess F = ClientAccess::Full;

struct RuleCase {
  const char* allow;
  const char* readOnly;
  // The access of 192.168.1.7, 10.0.0.5, ::1 and 2001:db8::1, in that order.
  ClientAccess expected[4];
  int problems;
};

TEST(AccessRules, DecidesEachClientByItsAddress) {
  const char* peers[] = {"192.168.1.7", "10.0.0.5", "::1", "2001:db8::1"};
  const RuleCase cases[] = {
      {"", "", {F, F, F, F}, 0},  // as without the settings
      {"192.168.1.0/24, 10.0.0.5, ::1", "", {F, F, F, R}, 0},
      {"10.0.0.0/8", "", {R, F, R, R}, 0},
      {"", "192.168.1.0/24, ::1", {O, F, O, F}, 0},
      {"192.168.1.0/24, ::1", "::/0", {F, R, O, R}, 0},
      {"0.0.0.0/0", "", {F, F, R, R}, 0},
      {" , ", " ", {F, F, F, F}, 0},  // no entries at all
      // A bad Allow entry is left out; the rest still bar the others.
      {"192.168.1.0/33, 10.0.0.5", "", {R, F, R, R}, 1},
      // Nothing usable left in Allow: nobody, rather than everybody.
      {"hello, 192.168.1.0/33", "", {R, R, R, R}, 2},
      // A bad ReadOnly entry could have meant anyone: everyone reads only.
      {"", "hello", {O, O, O, O}, 1},
      {"10.0.0.0/8", "10.0.0.0/33", {R, O, R, R}, 1},
  };
  for (const RuleCase& c : cases) {
    // The third argument is the client limit, and 0 means unlimited.
    const AccessRules rules(c.allow, c.readOnly, 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(rules.accessOf(peers[i]), c.expected[i])
          << "Allow=" << c.allow << " ReadOnly=" << c.readOnly << " peer " << peers[i];
    }
    EXPECT_EQ(static_cast<int>(rules.problems().size()), c.problems) << c.allow << c.readOnly;
  }
}

TEST(AccessRules, MatchesPeersInTheFormsTheServerReports) {
  // A peer reported as an IPv4-mapped IPv6 address matches IPv4 networks. A link-local peer with a
  // zone suffix matches after the suffix is removed.
  const AccessRules rules("10.0.0.0/8, fe80::/10", "10.1.0.0/16", 0);
  EXPECT_EQ(rules.accessOf("::ffff:10.2.3.4"), F);
  EXPECT_EQ(rules.accessOf("::ffff:10.1.3.4"), O);
  EXPECT_EQ(rules.accessOf("fe80::1%eth0"), F);
  // A peer address that cannot be read is in no network.
  EXPECT_EQ(rules.accessOf(""), R);
  // With ReadOnly set, even an unreadable peer is read-only and never full.
  EXPECT_EQ(AccessRules("", "10.1.0.0/16", 0).accessOf("?"), O);
  EXPECT_EQ(AccessRules("", "", 0).accessOf("?"), F);
}

TEST(AccessRules, NamesTheKeyAndTheEntryOfEachBadOne) {
  const AccessRules rules("192.168.1.0/33, 10.0.0.5", "hello", 0);
  EXPECT_EQ(rules.problems(),
            (std::vector<std::string>{
                "[Access] Allow: \"192.168.1.0/33\" is not an address or network; left out",
                "[Access] ReadOnly: \"hello\" is not an address or network; every client is "
                "read-only"}));
}

// A limit of 0 or below means no limit. With a limit of 2, a count of 2 passes and 3 does not.
TEST(AccessRules, CountsConnectionsAgainstMaxClients) {
  EXPECT_TRUE(AccessRules("", "", 0).hasRoomFor(100000));
  const AccessRules two("", "", 2);
  EXPECT_TRUE(two.hasRoomFor(2));
  EXPECT_FALSE(two.hasRoomFor(3));
  EXPECT_TRUE(AccessRules("", "", -4).hasRoomFor(5));
}

TEST(AccessRules, OnlyReadsPassForAReadOnlyClient) {
  using Bytes = std::vector<std::uint8_t>;
  // Requests starting with 0, 2, 5, 13, 14 or 33 are reads. Other first bytes are not, and an
  // empty request is never a read.
  const Bytes reads[] = {{0, 22, 0}, {0}, {2}, {5}, {13}, {14}, {33}};
  // 04 among them: the PBX hands each accounting record out once.
  const Bytes others[] = {{1, 64, 7, 42}, {4}, {18, 1, 2}, {34, 1, 65}, {0xFF}, {}};
  for (const Bytes& r : reads) {
    EXPECT_TRUE(AccessRules::isRead(r.data(), static_cast<int>(r.size()))) << int(r[0]);
  }
  for (const Bytes& r : others) {
    EXPECT_FALSE(AccessRules::isRead(r.data(), static_cast<int>(r.size())))
        << (r.empty() ? -1 : int(r[0]));
  }
}

TEST(ListenAddresses, KeepsTheAddressesAndReportsTheRest) {
  ListenAddresses l = readListenAddresses("");
  EXPECT_TRUE(l.addresses.empty());
  EXPECT_FALSE(l.nowhere);

  l = readListenAddresses("127.0.0.1, ::1, hello, ::ffff:192.168.1.10, 127.0.0.1, 0::1");
  EXPECT_EQ(l.addresses, (std::vector<std::string>{"127.0.0.1", "::1", "192.168.1.10"}));
  EXPECT_EQ(l.problems,
            std::vector<std::string>{"[Set] IPListen: \"hello\" is not an address; left out"});
  EXPECT_FALSE(l.nowhere);

  // nowhere is set only when entries were given and none of them is usable. An empty setting
  // leaves it false.
  l = readListenAddresses("localhost, 192.168.1.0/24");
  EXPECT_TRUE(l.addresses.empty());
  EXPECT_EQ(l.problems.size(), 2u);
  EXPECT_TRUE(l.nowhere) << "listening everywhere would open what the setting closes";
}

}  // namespace
}  // namespace norva
