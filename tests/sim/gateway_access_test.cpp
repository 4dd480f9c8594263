// Who may use the gateway: listen addresses, allowed and read-only networks
// and the connection limit, through the whole agent in virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "i18n/text_ids.h"
#include "i18n/tnls.h"
#include "support/agent_fixture.h"
#include "support/simulated_pbx.h"

namespace norva {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::FakeConnection;

// Item table 0x40 in the simulated PBX model. Index 1 holds the single byte 101, so a read {0,
// kItem, 1} comes back as {0, kItem, 1, 101}.
constexpr std::uint8_t kItem = 0x40;

class GatewayAccess : public ::testing::Test, public test::AgentFixture {
 protected:
  // The item is set in the model before any test starts the agent, so the agent's first read
  // already finds it.
  GatewayAccess() { pbx.model.setItem(kItem, 1, {101}); }
  // The caller's [Set] keys come before Lang=Eng, and the [Access] keys make up the whole [Access]
  // section. An empty string leaves that section empty.
  void startWith(const std::string& setKeys, const std::string& accessKeys) {
    writeIni("[Set]\n" + setKeys + "Lang=Eng\n[Access]\n" + accessKeys);
    // The second argument is the flag that Gateway::startAgent passes as its service parameter.
    start({}, true);
    scheduler.runFor(1000);  // past the start requests
  }
  // The reply to one request, once it has come.
  Bytes ask(FakeConnection& c, const Bytes& request) {
    // Counting the replies before writing tells a new reply apart from an older one.
    const std::size_t before = c.replies.size();
    c.write(request);
    // Steps virtual time one millisecond at a time and stops at the first new reply, for at most
    // 5000 ms.
    for (int t = 0; t < 5000 && c.replies.size() == before; ++t) scheduler.runFor(1);
    // An empty result means no reply came. A refusal comes back as {0xFF}, so the two cases stay
    // distinct.
    return c.replies.size() == before ? Bytes{} : c.replies.back();
  }
  // Searches everything the simulated PBX has received since it was built. A false result
  // therefore means the request never reached it.
  bool sawRequest(const Bytes& request) const {
    return std::any_of(pbx.received.begin(), pbx.received.end(),
                       [&](const auto& e) { return e.request == request; });
  }
  // Counts whole log lines that equal the given text exactly, so a longer line with the same
  // beginning is not counted.
  int count(const std::string& line) const {
    const auto l = lines();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  std::string text(int n) { return agent->nls()->GetText(n); }

  // Built on the fixture's serial port and scheduler, so every PBX answer arrives in the same
  // virtual time the tests step.
  test::SimulatedPbx pbx{port, scheduler};
};

TEST_F(GatewayAccess, WithoutTheSettingsItListensEverywhereAndLetsEveryoneWrite) {
  startWith("", "");
  // One listener with an empty address means no address was restricted.
  EXPECT_EQ(tcpServer.listening(), std::vector<std::string>{""});
  EXPECT_EQ(count("-OK- " + text(txt::kTcpListening)), 1);
  // An address from no configured network, so the write below shows that with no [Access] section
  // every client may write.
  FakeConnection& c = tcpServer.connect("203.0.113.9");
  EXPECT_EQ(ask(c, {1, kItem, 1, 42}).at(0), 0);
  EXPECT_TRUE(sawRequest({1, kItem, 1, 42}));
}

TEST_F(GatewayAccess, AClientFromOutsideAllowIsClosedAtOnce) {
  // One IPv4 network and one single IPv6 host, separated by a comma and a space.
  startWith("", "Allow=10.0.0.0/8, ::1\n");
  const std::pair<const char*, bool> peers[] = {
      {"10.1.2.3", true}, {"::1", true}, {"192.168.1.5", false}, {"::2", false}};
  for (const auto& [address, allowed] : peers) {
    FakeConnection& c = tcpServer.connect(address);
    EXPECT_EQ(c.open(), allowed) << address;
    if (!allowed) {
      EXPECT_EQ(agent->log().status(), std::string("OnClientRefused ") + address);
      // The refusal line carries the peer address and the socket number the refused connection
      // got.
      EXPECT_EQ(count("<IP:" + std::string(address) + ":" + std::to_string(c.socketNumber()) +
                      " Refused: not in [Access] Allow"),
                1);
    }
  }
  // Only the two allowed peers stay connected.
  EXPECT_EQ(tcpServer.connectionCount(), 2);
  FakeConnection& in = tcpServer.connect("10.1.2.3");
  EXPECT_EQ(ask(in, {0, kItem, 1}), (Bytes{0, kItem, 1, 101}));
}

TEST_F(GatewayAccess, AReadOnlyClientReadsButNoOtherRequestReachesThePbx) {
  // SendUct=1 with ReadUct=0 means the agent answers accounting requests itself. This is why
  // request {4} is refused here without ever reaching the PBX.
  startWith("SendUct=1\nReadUct=0\n", "ReadOnly=192.168.1.0/24\n");
  FakeConnection& reader = tcpServer.connect("192.168.1.7");
  const std::pair<Bytes, bool> requests[] = {
      {{0, 14, 0}, true},          // from the agent's own copy
      {{0, kItem, 1}, true},       // an item read, forwarded
      {{2}, true},                 // the information record
      {{1, kItem, 1, 42}, false},  // a write
      {{4}, false},                // would take an accounting record from the PBX
      {{18, 0, 5}, false},         // a key press
  };
  int refused = 0;
  for (const auto& [request, served] : requests) {
    // The log size before each request marks where the two lines of a refused request begin.
    const std::size_t logged = lines().size();
    const Bytes reply = ask(reader, request);
    if (served) {
      ASSERT_FALSE(reply.empty()) << int(request[0]);
      EXPECT_EQ(reply[0], 0) << int(request[0]);
      continue;
    }
    ++refused;
    // A refused request gets the single byte 0xFF instead of an answer.
    EXPECT_EQ(reply, Bytes{0xFF}) << int(request[0]);
    EXPECT_FALSE(sawRequest(request)) << int(request[0]);
    // The request as logged on arrival, then the refusal with the same trace.
    const std::vector<std::string> l = lines();
    // Exactly two new lines: the request as it arrived, then the refusal.
    ASSERT_EQ(l.size(), logged + 2) << int(request[0]);
    const std::string tag = "<IP:192.168.1.7:" + std::to_string(reader.socketNumber()) + " ";
    // rfind with position 0 tests for a prefix, so the arrival line must begin with the client's
    // tag.
    ASSERT_EQ(l[logged].rfind(tag, 0), 0u) << l[logged];
    // The refusal repeats the arrival line's text after the tag, so both lines show the same
    // trace.
    EXPECT_EQ(l[logged + 1],
              "!Err Read-only client 192.168.1.7:" + std::to_string(reader.socketNumber()) +
                  " not let through: " + l[logged].substr(tag.size()));
  }
  EXPECT_EQ(refused, 3);
  EXPECT_TRUE(reader.open()) << "the client stays and may go on reading";

  FakeConnection& writer = tcpServer.connect("192.168.2.7");
  EXPECT_EQ(ask(writer, {1, kItem, 1, 42}).at(0), 0);
  EXPECT_TRUE(sawRequest({1, kItem, 1, 42}));
}

TEST_F(GatewayAccess, OneConnectionTooManyIsClosedAtAccept) {
  startWith("", "MaxClients=2\n");
  FakeConnection& a = tcpServer.connect("10.0.0.1");
  FakeConnection& b = tcpServer.connect("10.0.0.2");
  FakeConnection& c = tcpServer.connect("10.0.0.3");
  EXPECT_TRUE(a.open() && b.open());
  EXPECT_FALSE(c.open());
  EXPECT_EQ(agent->log().status(), "OnClientRefused 10.0.0.3");
  // Sockets are handed out from 10 upward, so the third connection is number 12.
  EXPECT_EQ(count("<IP:10.0.0.3:12 Refused: [Access] MaxClients=2 connected already"), 1);
  // Disconnecting frees one of the two places, so the next connection is accepted.
  a.disconnect();
  FakeConnection& d = tcpServer.connect("10.0.0.4");
  EXPECT_TRUE(d.open());
  EXPECT_EQ(ask(d, {0, kItem, 1}), (Bytes{0, kItem, 1, 101}));
}

TEST_F(GatewayAccess, BadEntriesAreSaidOnceAtStartAndOpenNothing) {
  // Each list keeps its valid entries. "/33" is past the 32 bits of an IPv4 prefix.
  startWith("IPListen=127.0.0.1, nowhere\n",
            "Allow=10.0.0.0/8, 192.168.1.0/33, hello\nReadOnly=10.9.0.0/33\n");
  const std::vector<std::string> problems = {
      "[Set] IPListen: \"nowhere\" is not an address; left out",
      "[Access] Allow: \"192.168.1.0/33\" is not an address or network; left out",
      "[Access] Allow: \"hello\" is not an address or network; left out",
      "[Access] ReadOnly: \"10.9.0.0/33\" is not an address or network; every client is read-only"};
  for (const std::string& p : problems) {
    EXPECT_EQ(count("!Err " + p), 1) << p;
    // Each problem also goes to the system log with an "E:" prefix, once.
    EXPECT_EQ(std::count(systemLog.entries.begin(), systemLog.entries.end(), "E:" + p), 1) << p;
  }
  EXPECT_EQ(tcpServer.listening(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(tcpServer.connect("192.168.1.5").open());
  FakeConnection& c = tcpServer.connect("10.1.1.1");
  // Allowed, but read-only because of the bad ReadOnly entry, so its write is refused.
  EXPECT_EQ(ask(c, {1, kItem, 1, 42}), Bytes{0xFF});
}

TEST_F(GatewayAccess, AnIPListenWithNoAddressLeftListensNowhere) {
  // A host name is not taken as an address. It is left out, and no address remains to listen on.
  startWith("IPListen=localhost\n", "");
  EXPECT_FALSE(tcpServer.active());
  EXPECT_EQ(tcpServer.openCalls, 0);
  EXPECT_EQ(count("!Err " + text(txt::kTcpFailed)), 1);
  // After three retry periods there is still no attempt to open, because no address is left to
  // retry.
  scheduler.runFor(3 * Agent::kListenRetryMs);
  EXPECT_EQ(tcpServer.openCalls, 0);
}

TEST_F(GatewayAccess, AnAddressThatCannotBeBoundIsNamedOnceWhileTheOthersServe) {
  // The fake server refuses to bind this address until the set is cleared.
  tcpServer.unavailable = {"192.0.2.1"};
  startWith("IPListen=127.0.0.1,192.0.2.1\n", "");
  EXPECT_EQ(tcpServer.listening(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(count("-OK- " + text(txt::kTcpListening) + " 127.0.0.1"), 1);
  const std::string failed =
      "!Err " + text(txt::kTcpFailed) + " 192.0.2.1 (The address is not available)";
  EXPECT_EQ(count(failed), 1);
  // Served through the one address that did bind.
  FakeConnection& c = tcpServer.connect();
  EXPECT_EQ(ask(c, {0, kItem, 1}), (Bytes{0, kItem, 1, 101}));

  // Tried again, as when the port is taken, until the address is there.
  scheduler.runFor(4 * Agent::kListenRetryMs);
  // Repeated failures to bind the same address add no further lines.
  EXPECT_EQ(count(failed), 1) << "one line, however many tries";
  EXPECT_TRUE(agent->listenRetrying());
  tcpServer.unavailable.clear();
  // One more retry period is enough once the address can be bound.
  scheduler.runFor(Agent::kListenRetryMs);
  EXPECT_EQ(tcpServer.listening(), (std::vector<std::string>{"127.0.0.1", "192.0.2.1"}));
  EXPECT_EQ(count("-OK- " + text(txt::kTcpListening) + " 192.0.2.1"), 1);
  EXPECT_FALSE(agent->listenRetrying());
  // The address that already listened is not opened or announced again.
  EXPECT_EQ(count("-OK- " + text(txt::kTcpListening) + " 127.0.0.1"), 1);
}

}  // namespace
}  // namespace norva
