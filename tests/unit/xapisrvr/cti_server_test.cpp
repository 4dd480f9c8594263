// The CTI server with real TCP clients on 127.0.0.1.
#include "cti_server.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "support/line_client.h"

namespace xapisrvr {
namespace {

using nlohmann::json;
using norva::test::LineClient;
using namespace std::chrono_literals;

// The agent's end of the posts: collects each lParam, from the server's thread.
class Posts {
 public:
  CtiServer::Post post() {
    return [this](std::intptr_t lParam) {
      std::lock_guard lock(m_);
      posted_.push_back(lParam);
      cv_.notify_all();
    };
  }
  std::optional<std::intptr_t> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, timeout, [&] { return !posted_.empty(); })) return std::nullopt;
    const std::intptr_t p = posted_.front();
    posted_.pop_front();
    return p;
  }
  std::size_t count() {
    std::lock_guard lock(m_);
    return posted_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::intptr_t> posted_;
};

class CtiServerTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer(CtiSettings{}); }
  void startServer(CtiSettings s) {
    s.port = 0;
    server = std::make_unique<CtiServer>(s);
    std::string error;
    ASSERT_TRUE(server->start(posts.post(), &error)) << error;
    server->putLink(true);
  }
  // Reads the greeting: hello, then the link's state.
  static void greeted(LineClient& c) {
    ASSERT_EQ(next(c)["type"], "hello");
    ASSERT_EQ(next(c)["type"], "link");
  }
  static json next(LineClient& c) {
    const auto line = c.readLine();
    if (!line) return json();
    return json::parse(*line, nullptr, false);
  }
  // Reads up to the first message of this type.
  static json nextOfType(LineClient& c, const std::string& type) {
    for (int i = 0; i < 50; ++i) {
      const json m = next(c);
      if (m.is_null()) return m;
      if (m.value("type", "") == type) return m;
    }
    return json();
  }
  // The agent takes the next command posted; its lParam and record.
  std::pair<int, TStates> take() {
    const auto lParam = posts.next();
    TStates r{};
    if (!lParam) {
      ADD_FAILURE() << "nothing posted";
      return {0, r};
    }
    server->takeCommand(static_cast<int>(*lParam), &r);
    return {static_cast<int>(*lParam), r};
  }
  // A command of ours, with the command record the agent gets for it; the
  // agent finishes it with status 0.
  TStates roundTrip(LineClient& c, const std::string& line) {
    EXPECT_TRUE(c.send(line + "\n"));
    const auto [lParam, r] = take();
    server->putResult(lParam, 0);
    return r;
  }

  Posts posts;
  std::unique_ptr<CtiServer> server;
};

TEST_F(CtiServerTest, AClientThatConnectsLateGetsTheCurrentPictureThenOnlyChanges) {
  const char lines[] = {'2', '1', 0, 0, '2', '2', 0, 0, '3', '0', '0', '1'};
  server->putLines(3, lines);
  const std::uint8_t info[7] = {3, 0x10, 1, 0, 0, 0, 9};
  server->putInfo(info);
  std::uint8_t states[12] = {0, 0, 0, 0, 8, 1, 2, 1, 5, 0, 0, 0};
  server->putStates(3, states);
  server->putClip(1, "0044\xE8");  // Windows-1250 reaches the client as UTF-8
  const std::uint8_t queue[2] = {4, 2};
  server->putFront(1, queue, 2);

  LineClient c(server->port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(next(c), (json{{"type", "hello"}, {"server", "XAPISrvr"}, {"protocol", 2}}));
  EXPECT_EQ(next(c), (json{{"type", "link"}, {"up", true}}));
  EXPECT_EQ(next(c), (json{{"type", "info"}, {"version", "3.10"}, {"lineOffset", 1},
                           {"bytes", {3, 16, 1, 0, 0, 0, 9}}}));
  EXPECT_EQ(next(c), json::parse(R"({"type":"lines","lines":[{"line":0,"number":"21"},
      {"line":1,"number":"22"},{"line":2,"number":"3001"}]})"));
  const json full = next(c);
  EXPECT_EQ(full["full"], true);
  ASSERT_EQ(full["lines"].size(), 3u);
  EXPECT_EQ(full["lines"][1], json::parse(R"({"line":1,"state":8,"bytes":[8,1,2,1],"callerFlag":true})"));
  EXPECT_EQ(next(c), (json{{"type", "caller"}, {"line", 1}, {"number", "0044\u010D"}}));
  EXPECT_EQ(next(c), (json{{"type", "queue"}, {"lineOffset", 1}, {"data", {4, 2}}}));

  // The same picture again says nothing; a change says only what changed.
  server->putFront(1, queue, 2);
  server->putStates(3, states);
  states[8] = 8;
  server->putStates(3, states);
  const json change = next(c);
  EXPECT_EQ(change["type"], "states");
  EXPECT_EQ(change["full"], false);
  EXPECT_EQ(change["lines"], json::parse(R"([{"line":2,"state":8,"bytes":[8,0,0,0],"callerFlag":false}])"));
  // More lines than before: the full picture again.
  std::uint8_t more[16] = {};
  server->putStates(4, more);
  const json again = next(c);
  EXPECT_EQ(again["full"], true);
  EXPECT_EQ(again["lines"].size(), 4u);
  server->putAccLine("21 0044123456 00:01:12");
  EXPECT_EQ(next(c), (json{{"type", "accounting"}, {"text", "21 0044123456 00:01:12"}}));
}

TEST_F(CtiServerTest, EachCommandIsPostedAcknowledgedAndAnsweredWithItsId) {
  LineClient c(server->port());
  ASSERT_TRUE(c.connected());
  greeted(c);
  const struct {
    const char* line;
    int code;
    int station;
    std::string text;
  } cases[] = {
      {R"({"id":1,"command":"speaker","station":5})", 0, 5, ""},
      {R"({"id":"m","command":"microphone","station":0})", 1, 0, ""},
      {R"({"id":[3],"command":"volumeUp","station":255})", 2, 255, ""},
      {R"({"command":"volumeDown","station":7})", 3, 7, ""},
      {R"({"id":5,"command":"dial","station":12,"number":"0044123456789012345678901234*#"})", 4,
       12, "0044123456789012345678901234*#"},
      {R"({"id":6,"command":"takeFromQueue","station":3,"queue":4})", 5, 3, "\x04"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    const TStates r = roundTrip(c, k.line);
    EXPECT_EQ(r.code, k.code);
    EXPECT_EQ(r.station, k.station);
    EXPECT_EQ(std::string(r.text, strnlen(r.text, sizeof r.text)), k.text);
    const json sent = json::parse(k.line);
    EXPECT_EQ(next(c), (json{{"type", "ack"}, {"id", sent.value("id", json())}, {"command", sent["command"]}}));
    EXPECT_EQ(next(c), (json{{"type", "result"}, {"id", sent.value("id", json())},
                             {"command", sent["command"]}, {"status", 0}}));
  }
  // A number nobody posted: a record the agent ignores.
  TStates stale{};
  stale.code = 4;
  server->takeCommand(999999, &stale);
  EXPECT_EQ(stale.code, 255);
}

TEST_F(CtiServerTest, ABadCommandIsAnsweredWithAnErrorAndNeverPosted) {
  LineClient c(server->port());
  greeted(c);
  const char* bad[] = {
      "not json",
      R"([1,2])",
      R"({"id":1})",
      R"({"id":2,"command":"reboot","station":1})",
      R"({"id":3,"command":"speaker"})",
      R"({"id":4,"command":"speaker","station":256})",
      R"({"id":5,"command":"speaker","station":-1})",
      R"({"id":6,"command":"speaker","station":"1"})",
      R"({"id":7,"command":"dial","station":1})",
      R"({"id":8,"command":"dial","station":1,"number":""})",
      R"({"id":9,"command":"dial","station":1,"number":"1234567890123456789012345678901"})",
      R"({"id":11,"command":"takeFromQueue","station":1})",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(c.send(std::string(line) + "\n"));
    const json e = next(c);
    EXPECT_EQ(e["type"], "error");
    EXPECT_TRUE(e["error"].is_string());
    const json sent = json::parse(line, nullptr, false);
    EXPECT_EQ(e["id"], sent.is_object() ? sent.value("id", json()) : json());
  }
  // A character outside the dial table is named; the table's are all taken.
  const struct {
    const char* number;
    const char* named;
  } undialled[] = {
      {"+420 123", "\"+\""}, {"420 123", "\" \""}, {"12p", "\"p\""},
      {"12\\n3", "U+000A"}, {"12\u010d", "U+010D"},
  };
  for (const auto& u : undialled) {
    SCOPED_TRACE(u.number);
    ASSERT_TRUE(c.send(std::string(R"({"id":"u","command":"dial","station":1,"number":")") +
                       u.number + "\"}\n"));
    const json e = next(c);
    EXPECT_EQ(e["type"], "error");
    EXPECT_NE(e.value("error", "").find(std::string("holds ") + u.named), std::string::npos) << e;
  }
  EXPECT_EQ(posts.count(), 0u);
  // The connection still serves.
  const TStates r = roundTrip(c, R"({"id":12,"command":"dial","station":2,"number":"0123456789*#,-ABCDFPSTWx?"})");
  EXPECT_EQ(r.station, 2);
  EXPECT_STREQ(r.text, "0123456789*#,-ABCDFPSTWx?");
}

TEST_F(CtiServerTest, TwoClientsBothSeeEverythingAndEachGetsItsOwnAcknowledgements) {
  LineClient a(server->port()), b(server->port());
  greeted(a);
  greeted(b);
  server->putClip(4, "777");
  EXPECT_EQ(next(a)["number"], "777");
  EXPECT_EQ(next(b)["number"], "777");
  roundTrip(b, R"({"id":"from-b","command":"volumeDown","station":1})");
  server->putAccLine("after");
  EXPECT_EQ(next(b)["type"], "ack");
  EXPECT_EQ(next(b)["id"], "from-b");
  // a sees nothing of b's command: its next line is the accounting line.
  EXPECT_EQ(next(a)["type"], "accounting");
  EXPECT_EQ(next(b)["type"], "accounting");
}

// The process's user and system CPU time so far.
std::chrono::microseconds cpuTime() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

TEST_F(CtiServerTest, OutOfDescriptorsTheServerWaitsInsteadOfSpinning) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Every descriptor taken, then one given back for the client's own socket:
  // the server has none left to accept it with.
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  ASSERT_FALSE(fillers.empty());
  ::close(fillers.back());
  fillers.pop_back();
  LineClient waiting(server->port());

  const auto before = cpuTime();
  std::this_thread::sleep_for(1s);
  const auto used = cpuTime() - before;
  for (const int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_LT(used, 300ms) << "a failing accept retried at once";
  EXPECT_TRUE(next(waiting).is_object()) << "accepted once a descriptor is free";
}

TEST_F(CtiServerTest, AClientThatNeverReadsIsDroppedWithoutHoldingUpTheOthers) {
  CtiSettings s;
  s.maxQueueBytes = 64 * 1024;
  startServer(s);
  LineClient stuck(server->port(), 4096);
  LineClient reader(server->port());
  greeted(reader);
  const std::string text(200, 'x');
  // Far more than the stuck client's socket buffers and its queue together.
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000; ++i) {
    server->putAccLine(text.c_str());
    if (i % 100 == 0) {
      // The reader keeps up; what it was sent arrives in order.
      for (int k = 0; k < 100 && i > 0; ++k) ASSERT_EQ(next(reader)["type"], "accounting");
    }
  }
  // 20000 feeds, none of them waiting for a socket.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  EXPECT_TRUE(stuck.closedByPeer(5s));
  server->putAccLine("last");
  json m;
  int read = 0;
  for (; read < 300; ++read) {
    m = next(reader);
    if (!m.is_object() || m.value("text", "") == "last") break;
  }
  ASSERT_TRUE(m.is_object()) << "after " << read;
  EXPECT_EQ(m.value("text", ""), "last");
}

// Binding ::1 fails on a machine without IPv6.
bool ipv6Loopback() {
  CtiSettings s;
  s.listen = "::1";
  s.port = 0;
  CtiServer probe(s);
  return probe.start([](std::intptr_t) {});
}

TEST_F(CtiServerTest, OnlyAllowedAddressesAndNoMoreThanTheLimitAreLetIn) {
  CtiSettings s;
  s.allow = {*norva::parseIpNetwork("10.0.0.0/8"), *norva::parseIpNetwork("::1")};  // not IPv4 loopback
  startServer(s);
  LineClient outsider(server->port());
  EXPECT_TRUE(outsider.closedByPeer(5s));

  CtiSettings two;
  two.maxClients = 1;
  startServer(two);
  LineClient first(server->port());
  greeted(first);
  LineClient second(server->port());
  EXPECT_TRUE(second.closedByPeer(5s));
}

TEST_F(CtiServerTest, ListensAndLetsInByIPv6AddressesAndNetworks) {
  if (!ipv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  CtiSettings v6;
  v6.listen = "::1";
  v6.allow = {*norva::parseIpNetwork("::1/128")};
  startServer(v6);
  LineClient in(server->port(), 0, "::1");
  ASSERT_TRUE(in.connected());
  greeted(in);

  CtiSettings other;
  other.listen = "::1";
  other.allow = {*norva::parseIpNetwork("fd00::/8"), *norva::parseIpNetwork("127.0.0.1")};
  startServer(other);
  LineClient outsider(server->port(), 0, "::1");
  EXPECT_TRUE(outsider.closedByPeer(5s));

  // "::" takes IPv4 clients too, and they meet the IPv4 rules.
  CtiSettings both;
  both.listen = "::";
  both.allow = {*norva::parseIpNetwork("127.0.0.0/8")};
  startServer(both);
  LineClient v4(server->port());
  ASSERT_TRUE(v4.connected());
  greeted(v4);
  LineClient v6client(server->port(), 0, "::1");
  EXPECT_TRUE(v6client.closedByPeer(5s));
}

TEST_F(CtiServerTest, CommandsGoToTheAgentOneAtATimeInTheOrderTheyArrived) {
  LineClient a(server->port()), b(server->port());
  greeted(a);
  greeted(b);
  // Two commands in one write, then one from another client at once: the
  // agent gets the first alone; the others wait for its outcome.
  ASSERT_TRUE(a.send(R"({"id":1,"command":"dial","station":5,"number":"0123"})"
                     "\n"
                     R"({"id":2,"command":"volumeUp","station":5})"
                     "\n"));
  std::optional<std::intptr_t> lParam = posts.next();
  ASSERT_TRUE(lParam);
  ASSERT_TRUE(b.send(R"({"id":"b","command":"speaker","station":7})" "\n"));
  std::this_thread::sleep_for(200ms);  // time for a wrong second post to show
  EXPECT_EQ(posts.count(), 0u);
  // An old number, or one taken already, is not the agent's to have.
  TStates none{};
  server->takeCommand(0, &none);
  EXPECT_EQ(none.code, 255);

  const struct {
    LineClient* client;
    int outcome;
    int code, station;
    const char* text;
    json last;  // what the client hears after its ack
  } expected[] = {
      {&a, 0, 4, 5, "0123", {{"type", "result"}, {"id", 1}, {"command", "dial"}, {"status", 0}}},
      {&a, 7, 2, 5, "", {{"type", "result"}, {"id", 2}, {"command", "volumeUp"}, {"status", 7}}},
      {&b, norva::xapi::kOutcomeNoAnswer, 0, 7, "",
       {{"type", "error"}, {"id", "b"}, {"command", "speaker"}, {"error", "the PBX did not answer in time"}}},
  };
  // Each outcome lets the next go.
  for (const auto& e : expected) {
    SCOPED_TRACE(e.last.dump());
    ASSERT_TRUE(lParam);
    TStates r{};
    server->takeCommand(static_cast<int>(*lParam), &r);
    EXPECT_EQ(r.code, e.code);
    EXPECT_EQ(r.station, e.station);
    EXPECT_STREQ(r.text, e.text);
    TStates again{};
    server->takeCommand(static_cast<int>(*lParam), &again);
    EXPECT_EQ(again.code, 255);
    EXPECT_EQ(next(*e.client)["type"], "ack");
    server->putResult(static_cast<int>(*lParam) + 1000, 0);  // not the current one: ignored
    server->putResult(static_cast<int>(*lParam), e.outcome);
    EXPECT_EQ(next(*e.client), e.last);
    lParam = posts.next(&e == &expected[2] ? 200ms : 5s);
  }
  EXPECT_FALSE(lParam);
}

TEST_F(CtiServerTest, ClientsHearOfTheLinkAndNoCommandWaitsForAMissingOne) {
  LineClient c(server->port());
  greeted(c);
  ASSERT_TRUE(c.send(R"({"id":1,"command":"speaker","station":1})" "\n"
                     R"({"id":2,"command":"microphone","station":1})" "\n"));
  const auto first = posts.next();
  ASSERT_TRUE(first);
  server->putLink(false);
  EXPECT_EQ(next(c), (json{{"type", "link"}, {"up", false}}));
  // The waiting command is refused; the one with the agent still ends with its outcome.
  EXPECT_EQ(next(c), (json{{"type", "error"}, {"id", 2}, {"command", "microphone"},
                           {"error", "the link to the PBX is down"}}));
  ASSERT_TRUE(c.send(R"({"id":3,"command":"speaker","station":1})" "\n"));
  EXPECT_EQ(next(c)["error"], "the link to the PBX is down");
  TStates r{};
  server->takeCommand(static_cast<int>(*first), &r);
  EXPECT_EQ(next(c)["type"], "ack");
  server->putResult(static_cast<int>(*first), norva::xapi::kOutcomeNoAnswer);
  EXPECT_EQ(next(c)["id"], 1);
  server->putLink(false);  // no change: nothing said
  server->putLink(true);
  EXPECT_EQ(next(c), (json{{"type", "link"}, {"up", true}}));
  // A client that comes now starts with the link's state.
  LineClient late(server->port());
  EXPECT_EQ(next(late)["type"], "hello");
  EXPECT_EQ(next(late), (json{{"type", "link"}, {"up", true}}));
  EXPECT_EQ(posts.count(), 0u);
}

TEST_F(CtiServerTest, ACommandWithoutOutcomeGivesWayOnlyWhileTheLinkIsUp) {
  CtiSettings s;
  s.resultTimeout = 300ms;
  startServer(s);
  LineClient c(server->port());
  greeted(c);
  server->putLink(false);
  ASSERT_EQ(next(c)["type"], "link");
  server->putLink(true);
  ASSERT_EQ(next(c)["type"], "link");
  ASSERT_TRUE(c.send(R"({"id":1,"command":"speaker","station":1})" "\n"
                     R"({"id":2,"command":"speaker","station":2})" "\n"));
  const auto first = posts.next();
  ASSERT_TRUE(first);
  // Down, the agent may hold it as long as it likes.
  server->putLink(false);
  EXPECT_EQ(next(c)["type"], "link");
  EXPECT_EQ(next(c)["id"], 2);  // refused: the link is down
  EXPECT_FALSE(c.readLine(600ms));
  // Up again, the time starts anew and runs out.
  server->putLink(true);
  EXPECT_EQ(next(c)["type"], "link");
  EXPECT_EQ(next(c), (json{{"type", "error"}, {"id", 1}, {"command", "speaker"},
                           {"error", "no outcome from the agent in time"}}));
  // Its late outcome is ignored; the next command goes at once.
  server->putResult(static_cast<int>(*first), 0);
  ASSERT_TRUE(c.send(R"({"id":3,"command":"speaker","station":3})" "\n"));
  EXPECT_EQ(take().second.station, 3);
}

TEST_F(CtiServerTest, StopClosesTheClientsAndAnOverlongLineEndsAConnection) {
  LineClient talker(server->port());
  greeted(talker);
  ASSERT_TRUE(talker.send(std::string(CtiServer::kMaxLine + 10, 'a')));
  EXPECT_TRUE(talker.closedByPeer(5s));
  LineClient c(server->port());
  greeted(c);
  server->stop();
  EXPECT_TRUE(c.closedByPeer(5s));
}

TEST(CtiSettings, ReadsTheServerSectionAndKeepsDefaultsForBadValues) {
  const auto address = [](const char* text) { return *norva::parseIpAddress(text); };
  std::vector<std::string> problems;
  const CtiSettings s = parseCtiSettings(
      "; comment\n[Other]\nPort=1\n[server]\nlisten = ::\nPort=4321\n"
      "Allow=127.0.0.1, 192.168.0.0/16, 2001:db8::/32, fe80::1\nMaxClients=0\nMaxQueueKB=8\n",
      &problems);
  EXPECT_EQ(s.listen, "::");
  EXPECT_EQ(s.port, 4321);
  const struct {
    const char* peer;
    bool allowed;
  } peers[] = {
      {"127.0.0.1", true},      {"::ffff:127.0.0.1", true},  // the same peer on a dual-stack socket
      {"127.0.0.2", false},     {"192.168.1.5", true},       {"192.169.1.5", false},
      {"2001:db8:ff::1", true}, {"2001:db9::1", false},      {"fe80::1", true},
      {"fe80::2", false},       {"::1", false},
  };
  for (const auto& p : peers) EXPECT_EQ(s.allows(address(p.peer)), p.allowed) << p.peer;
  EXPECT_EQ(s.maxClients, CtiSettings{}.maxClients);
  EXPECT_EQ(s.maxQueueBytes, 8u * 1024);
  EXPECT_EQ(problems, (std::vector<std::string>{"MaxClients"}));

  // Both loopbacks by default.
  EXPECT_TRUE(CtiSettings{}.allows(address("127.0.0.1")));
  EXPECT_TRUE(CtiSettings{}.allows(address("::1")));
  EXPECT_FALSE(CtiSettings{}.allows(address("10.0.0.1")));

  problems.clear();
  const CtiSettings bad = parseCtiSettings(
      "[Server]\nListen=localhost\nPort=70000\nAllow=10.0.0.0/33\nAllow=::/129\nAllow=1.2.3\n", &problems);
  EXPECT_EQ(bad.listen, "127.0.0.1");
  EXPECT_EQ(bad.port, 1240);
  EXPECT_TRUE(bad.allows(address("127.0.0.1")));
  EXPECT_FALSE(bad.allows(address("10.0.0.1")));
  EXPECT_EQ(problems, (std::vector<std::string>{"Listen", "Port", "Allow", "Allow", "Allow"}));
}

}  // namespace
}  // namespace xapisrvr
