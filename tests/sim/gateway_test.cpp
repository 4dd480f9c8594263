// Network clients through the whole agent, on fake connections, against a
// simulated PBX in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "data/accounting.h"
#include "data/tdata.h"
#include "gateway/response_cache.h"
#include "i18n/text_ids.h"
#include "i18n/tnls.h"
#include "platform/timer.h"
#include "support/agent_fixture.h"
#include "support/simulated_pbx.h"

namespace norva {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::FakeConnection;

// Indices 0 to 7 of this item hold 100 + index, which itemAnswer rebuilds.
constexpr std::uint8_t kItem = 0x40;  // an item the model keeps for the clients

class Gateway : public ::testing::Test, public test::AgentFixture {
 protected:
  Gateway() {
    for (int i = 0; i < 8; ++i) {
      pbx.model.setItem(kItem, static_cast<std::uint8_t>(i), {static_cast<std::uint8_t>(100 + i)});
    }
  }
  // Starts and lets the start requests (C, I, V) go by. The first of two
  // equal keys counts, so setKeys override the defaults here.
  void startAgent(const std::string& setKeys = "", const std::string& logKeys = "",
                  bool service = false, int runMs = 1000) {
    // ReadUct=0 is a default here, so only tests that pass ReadUct=1 in setKeys have the agent
    // collect accounting records itself.
    writeIni("[Set]\n" + setKeys + "Lang=Eng\nReadUct=0\n\n[Log]\n" + logKeys + "TCP/IP_Out=1\n");
    start({}, service);
    // A runMs of 0 lets a test look at the state straight after start, before any start request is
    // answered.
    scheduler.runFor(runMs);
  }
  static Bytes itemRead(int index) { return {0, kItem, static_cast<std::uint8_t>(index)}; }
  static Bytes itemAnswer(int index) {
    return {0, kItem, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(100 + index)};
  }
  // Returns the requests the PBX received from index first on. Tests record pbx.received.size()
  // before acting and pass it here.
  std::vector<Bytes> requestsFrom(std::size_t first) const {
    std::vector<Bytes> out;
    for (std::size_t i = first; i < pbx.received.size(); ++i) out.push_back(pbx.received[i].request);
    return out;
  }
  // Returns the final check, so a caller can assert on whether the condition came within limitMs.
  bool runUntil(const std::function<bool()>& done, int limitMs = 5000) {
    for (int t = 0; t < limitMs && !done(); ++t) scheduler.runFor(1);
    return done();
  }
  std::string text(int n) { return agent->nls()->GetText(n); }
  int countLines(const std::string& line) {
    const auto l = lines();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  bool logHasPrefix(const std::string& prefix) {
    const auto l = lines();
    return std::any_of(l.begin(), l.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  }

  test::SimulatedPbx pbx{port, scheduler};
};

// --- the snapshots ---

struct SnapshotCase {
  // The test's name suffix.
  const char* name;
  Bytes request;
  // Text id of the data's log text, used to find its "<CCH" and ">IP:" lines.
  int logText;
  // The periodic timer that refreshes this snapshot by polling on its own.
  std::function<const Timer*(const Agent&)> timer;
  // When the snapshot was stored, on the monotonic clock that scheduler.now() reads.
  std::function<std::int64_t(const TData&)> stored;
  // The stored bytes a cached answer must equal.
  std::function<Bytes(const TData&)> snapshot;
};

class Snapshot : public Gateway, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(Snapshot, IsServedWhileAtMost300MsOldAndOtherwiseTheRequestGoesOn) {
  const SnapshotCase& c = GetParam();
  startAgent();
  FakeConnection& client = tcpServer.connect();
  // With no snapshot yet, the request goes to the PBX, and its timer starts.
  client.write(c.request);  // nothing stored yet: forwarded, and the timer starts
  EXPECT_TRUE(c.timer(*agent)->enabled());
  ASSERT_TRUE(runUntil([&] { return client.replies.size() == 1; }));

  // Wait for the timer's own poll to refresh the snapshot.
  const std::int64_t before = c.stored(*agent->data());
  // A change in the stored time shows the timer's own poll has refreshed the snapshot, starting
  // its age at zero.
  ASSERT_TRUE(runUntil([&] { return c.stored(*agent->data()) != before; }));
  const std::size_t sent = pbx.received.size();
  // Age is measured on the monotonic clock, so moving the wall clock must not make the snapshot
  // look older or newer.
  clock.setTimeOfDay(3, 0, 0, 0);  // the wall clock set back by hours changes no age
  scheduler.runFor(200);
  const int shown = countLines(">IP:127.0.0.1:10 " + text(c.logText));
  client.write(c.request);
  // Two replies already, without running the scheduler: the answer came from the snapshot at once.
  ASSERT_EQ(client.replies.size(), 2u);
  EXPECT_EQ(client.replies[1], c.snapshot(*agent->data()));
  EXPECT_EQ(requestsFrom(sent), std::vector<Bytes>{}) << "answered without the PBX";
  EXPECT_EQ(countLines("<CCH " + text(c.logText)), 1);
  EXPECT_EQ(countLines(">IP:127.0.0.1:10 " + text(c.logText)), shown + 1);

  scheduler.runFor(200);  // 400 ms old now, the next own poll not yet due
  // A stored time of now − 400 proves no refresh came in between. At 400 ms the snapshot is past
  // the 300 ms limit.
  ASSERT_EQ(c.stored(*agent->data()), scheduler.now() - 400);
  client.write(c.request);
  ASSERT_TRUE(runUntil([&] { return client.replies.size() == 3; }));
  // The request that reached the PBX is the client's own.
  EXPECT_EQ(requestsFrom(sent).back(), c.request) << "a stale snapshot sends the request on";
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, Snapshot,
    ::testing::Values(
        SnapshotCase{"LineStates", {0, 22, 0}, txt::kLineStateData,
                     [](const Agent& a) { return a.periodicTimers().an; },
                     [](const TData& d) { return d.LineStateMono; },
                     [](const TData& d) {
                       // Only the first LineStateLength bytes of the buffer are valid.
                       return Bytes(d.LineStateSnapshot.begin(),
                                    d.LineStateSnapshot.begin() + d.LineStateLength);
                     }},
        SnapshotCase{"Command14", {14}, txt::kSwData,
                     [](const Agent& a) { return a.periodicTimers().sw; },
                     [](const TData& d) { return d.SwMono; },
                     [](const TData& d) {
                       return Bytes(d.SwSnapshot.begin(), d.SwSnapshot.begin() + d.SwLength);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gateway, ClientsAskingForLineStatesWhileAReadIsOnItsWayShareItsAnswer) {
  startAgent();
  FakeConnection& first = tcpServer.connect();
  FakeConnection& second = tcpServer.connect();
  // A client that asks and leaves before the answer comes.
  FakeConnection& gone = tcpServer.connect();
  const std::size_t sent = pbx.received.size();
  first.write({0, 22, 0});  // nothing stored yet: goes to the PBX
  second.write({0, 22, 0});
  gone.write({0, 22, 0});
  gone.disconnect();
  ASSERT_TRUE(runUntil([&] { return first.replies.size() == 1; }));
  // Three equal requests while one read is on its way become a single request to the PBX.
  EXPECT_EQ(requestsFrom(sent), std::vector<Bytes>{Bytes({0, 22, 0})}) << "one read for all three";
  EXPECT_EQ(second.replies, first.replies);
  EXPECT_EQ(gone.replies.size(), 0u);

  // The agent's own poll of line states is queued or on its way: a client
  // with a stale snapshot waits for it rather than adding a request.
  pbx.answerDelayMs = 500;
  ASSERT_TRUE(runUntil([&] {
    // Waits until pollState is 1 and the last request the PBX got is {0, 22, 0}. At that point the
    // agent's own line-state poll has been sent.
    return agent->pollState() == 1 && pbx.received.back().request == Bytes({0, 22, 0});
  }));
  const std::size_t before = pbx.received.size();
  // 400 ms with no answer makes the snapshot older than 300 ms.
  scheduler.runFor(400);  // the snapshot is stale and the poll's answer not yet here
  // A different third byte still asks for line states, so it waits for the same poll.
  second.write({0, 22, 1});
  // Only one reply so far, so the request was not answered from the stale snapshot.
  ASSERT_EQ(second.replies.size(), 1u);
  ASSERT_TRUE(runUntil([&] { return second.replies.size() == 2; }, 1000));
  EXPECT_EQ(second.replies[1][1], 22);
  for (std::size_t i = before; i < pbx.received.size(); ++i) {
    EXPECT_NE(pbx.received[i].request, (Bytes{0, 22, 1})) << "no client read of its own";
  }
}

TEST_F(Gateway, TooShortRequestsAreNotTakenForLineStateRequests) {
  startAgent();
  FakeConnection& client = tcpServer.connect();
  // A request that is not a line-state request leaves 22 in the receive buffer's second byte.
  client.write({5, 22});  // leaves 22 in the receive buffer's second byte
  // A lone 0 must not be joined with that leftover 22 and read as a line-state request.
  client.write({0});
  // The line-state timer stays off, which shows the lone 0 was not taken for a line-state request.
  EXPECT_FALSE(agent->periodicTimers().an->enabled());
  client.write({}, false);  // a read event with nothing to read
  // 00 for the accounting request; a lone 00 names no table and goes to the PBX.
  EXPECT_EQ(client.replies.size(), 1u);
  ASSERT_TRUE(runUntil([&] { return client.replies.size() == 2; }));
  EXPECT_EQ(pbx.received.back().request, Bytes{0});
}

// --- accounting records ---

class Accounting : public Gateway {
 protected:
  // Adds the records to the model before start, then waits until the agent has collected every
  // one. The wait allows roughly 1.2 s per record plus 5 s.
  void startWithRecords(int count, const std::string& setKeys = "SendUct=1\nReadUct=1\n") {
    for (int i = 0; i < count; ++i) pbx.model.addAccountingRecord("R" + std::to_string(i));
    startAgent(setKeys);
    ASSERT_TRUE(runUntil(
        [&] { return agent->accounting()->AccountingTotal() == static_cast<unsigned>(count); },
        count * 1200 + 5000));
  }
  // Sends each command as one byte. Each reply must come at once and start with 0, and the rest is
  // the record's text.
  std::vector<std::string> ask(FakeConnection& c, const std::vector<std::uint8_t>& commands) {
    std::vector<std::string> out;
    for (std::uint8_t command : commands) {
      const std::size_t before = c.replies.size();
      c.write({command});
      EXPECT_EQ(c.replies.size(), before + 1) << "answered at once";
      const Bytes& r = c.replies.back();
      EXPECT_EQ(r.at(0), 0);
      out.emplace_back(r.begin() + 1, r.end());
    }
    return out;
  }
};

TEST_F(Accounting, EachClientReadsAtItsOwnPaceWithNextAndAgain) {
  startWithRecords(5);
  FakeConnection& a = tcpServer.connect();
  // Traced: 4 gives R0, 5 repeats R0, four more 4s give R1 to R4, a 4 past the end gives "", and 5
  // repeats R4.
  EXPECT_EQ(ask(a, {4, 5, 4, 4, 4, 4, 4, 5}),
            (std::vector<std::string>{"R0", "R0", "R1", "R2", "R3", "R4", "", "R4"}));
  FakeConnection& b = tcpServer.connect();
  EXPECT_EQ(ask(b, {5, 4}), (std::vector<std::string>{"R0", "R1"}))
      << "a new client starts at the oldest record, even with 'again'";
  EXPECT_TRUE(logHasPrefix(">IP:127.0.0.1:11 R1"));
}

TEST_F(Accounting, AClientThatFellBehindSkipsToTheOldestRecordHeld) {
  startWithRecords(1);
  FakeConnection& a = tcpServer.connect();
  EXPECT_EQ(ask(a, {4}), std::vector<std::string>{"R0"});
  // 210 more records make 211, more than the agent holds.
  for (int i = 1; i <= 210; ++i) pbx.model.addAccountingRecord("R" + std::to_string(i));
  ASSERT_TRUE(runUntil([&] { return agent->accounting()->AccountingTotal() == 211u; }, 260000));
  ASSERT_EQ(agent->accounting()->AccountingDropped(), 10u);
  // With 10 dropped, the oldest record held is R10. Client a, which stood after R0, skips to it.
  EXPECT_EQ(ask(a, {4, 4}), (std::vector<std::string>{"R10", "R11"}));
}

TEST_F(Accounting, SendUctOffAnswersNothingAndReadUctOffForwards) {
  startWithRecords(2, "SendUct=0\nReadUct=1\n");
  FakeConnection& a = tcpServer.connect();
  // SendUct=0 answers both "next" and "again" with no record text.
  EXPECT_EQ(ask(a, {4, 5}), (std::vector<std::string>{"", ""}));
  // The server is closed and the agent destroyed, so the agent can start again with other
  // settings.
  tcpServer.close();
  agent.reset();

  for (int i = 0; i < 2; ++i) pbx.model.addAccountingRecord("P" + std::to_string(i));
  startAgent("SendUct=1\nReadUct=0\n");
  FakeConnection& b = tcpServer.connect();
  const std::size_t sent = pbx.received.size();
  // With ReadUct=0 the agent holds no records and passes the request {4} to the PBX.
  b.write({4});
  ASSERT_TRUE(runUntil([&] { return b.replies.size() == 1; }));
  EXPECT_EQ(requestsFrom(sent), std::vector<Bytes>{Bytes{4}});
  EXPECT_EQ(b.replies[0], (Bytes{0, 'P', '0'})) << "the PBX's own answer";
}

// --- forwarding and the way back ---

TEST_F(Gateway, TwoClientsAtOnceEachGetTheirOwnAnswer) {
  startAgent();
  FakeConnection& a = tcpServer.connect();
  FakeConnection& b = tcpServer.connect();
  const std::size_t sent = pbx.received.size();
  // No poll is pending, so a's request goes out at once. pollState 20 is the state seen while it
  // is on its way.
  a.write(itemRead(1));  // the cycle is idle: sent at once
  EXPECT_EQ(agent->pollState(), 20);
  // b's request comes while a's is out, so it waits in the queue.
  b.write(itemRead(2));  // busy: queued
  EXPECT_EQ(agent->requestQueue()->size(), 1u);
  ASSERT_TRUE(runUntil([&] { return a.replies.size() == 1 && b.replies.size() == 1; }));
  EXPECT_EQ(a.replies[0], itemAnswer(1));
  EXPECT_EQ(b.replies[0], itemAnswer(2));
  EXPECT_EQ(requestsFrom(sent), (std::vector<Bytes>{itemRead(1), itemRead(2)}));
  // Sockets 10 and 11 both show in the log, one by its request and one by its answer.
  EXPECT_TRUE(logHasPrefix("<IP:127.0.0.1:10 "));
  EXPECT_TRUE(logHasPrefix(">IP:127.0.0.1:11 "));
}

TEST_F(Gateway, OnlyTheNewestOfTwoQueuedRequestsOfOneClientIsSent) {
  startAgent();
  FakeConnection& a = tcpServer.connect();
  FakeConnection& b = tcpServer.connect();
  const std::size_t sent = pbx.received.size();
  a.write(itemRead(1));
  b.write(itemRead(2));
  // A second request from b while its first is still queued replaces it.
  b.write(itemRead(3));
  ASSERT_TRUE(runUntil([&] { return b.replies.size() == 1; }));
  scheduler.runFor(1000);
  // Only a's request and b's newer one reach the PBX.
  EXPECT_EQ(requestsFrom(sent), (std::vector<Bytes>{itemRead(1), itemRead(3)}));
  EXPECT_EQ(b.replies, std::vector<Bytes>{itemAnswer(3)});
}

TEST_F(Gateway, AnAnswerForADepartedClientIsDroppedButStillCached) {
  startAgent();
  FakeConnection& a = tcpServer.connect();
  a.write(itemRead(1));
  // The client leaves while its answer is on its way.
  a.disconnect();
  const std::size_t logged = lines().size();
  ASSERT_TRUE(runUntil([&] { return agent->pollState() == 0; }));
  EXPECT_EQ(a.replies.size(), 0u);
  // The answer is dropped without any log line.
  EXPECT_EQ(lines().size(), logged) << "nothing logged for the dropped answer";

  FakeConnection& b = tcpServer.connect();
  const std::size_t sent = pbx.received.size();
  b.write(itemRead(1));
  // Answered at once from the cache filled by the departed client's answer.
  EXPECT_EQ(b.replies, std::vector<Bytes>{itemAnswer(1)});
  EXPECT_EQ(requestsFrom(sent), std::vector<Bytes>{}) << "the departed client's answer serves";
}

TEST_F(Gateway, AClientThatGetsADepartedClientsSocketNumberReceivesNoneOfItsAnswers) {
  // MaxCache=0 keeps the cache from answering, so any reply must come from the PBX.
  startAgent("MaxCache=0\n");
  FakeConnection& a = tcpServer.connect();
  FakeConnection& busy = tcpServer.connect();
  // busy's request is in flight, so a's request has to wait in the queue.
  busy.write(itemRead(5));  // keeps the cycle busy so that a's request waits
  a.write(itemRead(1));
  a.disconnect();
  FakeConnection& b = tcpServer.connect();
  // b gets a's socket number, so answers must not be matched to clients by number alone.
  ASSERT_EQ(b.socketNumber(), a.socketNumber()) << "the system hands out the lowest number";
  scheduler.runFor(2000);
  // a's queued answer is not delivered to b.
  EXPECT_EQ(b.replies.size(), 0u);
  b.write(itemRead(2));
  ASSERT_TRUE(runUntil([&] { return b.replies.size() == 1; }));
  EXPECT_EQ(b.replies[0], itemAnswer(2));
}

TEST_F(Gateway, TheAgentsOwnLineListPollAnswersAClientFromTheCache) {
  // Com_In=1 turns on the "<CCH" line checked below.
  startAgent("", "Com_In=1\n");
  FakeConnection& client = tcpServer.connect();
  const std::size_t sent = pbx.received.size();
  client.write({0, 14, 0});
  // A shorter request that matches the start of a cached one gets the same answer.
  client.write({0, 14});  // only the asker's bytes are compared
  ASSERT_EQ(client.replies.size(), 2u);
  EXPECT_EQ(client.replies[0], client.replies[1]);
  // A three-byte header plus four bytes for each of eight lines, 35 bytes in all.
  EXPECT_EQ(client.replies[0].size(), 3u + 8 * 4) << "eight lines";
  EXPECT_EQ(requestsFrom(sent), std::vector<Bytes>{});
  EXPECT_TRUE(logHasPrefix("<CCH "));
}

TEST_F(Gateway, AForwardedWriteEmptiesTheCache) {
  startAgent();
  FakeConnection& client = tcpServer.connect();
  client.write({1, kItem, 7, 42});
  ASSERT_TRUE(runUntil([&] { return client.replies.size() == 1; }));
  // A forwarded write empties the cache.
  EXPECT_EQ(agent->responseCache()->CacheCount(), 0);
  const std::size_t sent = pbx.received.size();
  client.write({0, 14, 0});
  ASSERT_TRUE(runUntil([&] { return client.replies.size() == 2; }));
  // The line list, served from the cache before the write, now goes to the PBX.
  EXPECT_EQ(requestsFrom(sent), std::vector<Bytes>{Bytes({0, 14, 0})});
}

TEST_F(Gateway, AWriteWhoseClientLeftStillEmptiesTheCache) {
  pbx.model.setItem(0, 3, {1});
  startAgent();
  FakeConnection& reader = tcpServer.connect();
  // Item 3 of table 0 is read first, so the later write must replace its cached value.
  reader.write({0, 0, 3});  // table 0: an hour in the cache
  ASSERT_TRUE(runUntil([&] { return reader.replies.size() == 1; }));
  ASSERT_EQ(reader.replies[0], (Bytes{0, 0, 3, 1}));

  FakeConnection& writer = tcpServer.connect();
  const Bytes write{1, 0, 3, 2};
  writer.write(write);
  writer.disconnect();
  // Waits until the write has reached the PBX and the poll cycle is idle again.
  ASSERT_TRUE(
      runUntil([&] { return pbx.received.back().request == write && agent->pollState() == 0; }));
  reader.write({0, 0, 3});
  ASSERT_TRUE(runUntil([&] { return reader.replies.size() == 2; }));
  EXPECT_EQ(reader.replies[1], (Bytes{0, 0, 3, 2}))
      << "the value written, not the one cached before";
  EXPECT_TRUE(writer.replies.empty());
}

// The bytes leave first: a request's frame is on the line before its log
// lines are made, and an answer is with its client before its own; the
// lines keep their order.
TEST_F(Gateway, ARequestAndItsAnswerLeaveBeforeTheirLogLinesAreMade) {
  // Turns on all four categories, so the request, the frame out, the frame in and the answer each
  // give a line.
  startAgent("", "TCP/IP_In=1\nCom_Out=1\nCom_LocOut=1\nCom_In=1\n");
  FakeConnection& client = tcpServer.connect();
  struct Seen {
    std::string line;
    std::size_t onTheLine;
    std::size_t replies;
  };
  std::vector<Seen> seen;
  struct Watch : LogObserver {
    std::function<void(const std::string&)> onLine;
    void onLineAppended(const std::string& line) override { onLine(line); }
  } watch;
  watch.onLine = [&](const std::string& line) {
    // Drops the first 12 characters of the line, then records how many frames had left the port
    // and how many replies the client had when the line was made.
    seen.push_back({line.substr(12), port.written.size(), client.replies.size()});
  };
  agent->log().addObserver(&watch);
  const std::size_t before = port.written.size();
  client.write(itemRead(1));
  ASSERT_TRUE(runUntil([&] { return client.replies.size() == 1; }));
  agent->log().removeObserver(&watch);

  std::vector<std::string> order;
  for (const Seen& s : seen) {
    order.push_back(s.line.substr(0, 4));
    EXPECT_GT(s.onTheLine, before) << s.line << ": made before the frame left";
    if (s.line.rfind("<COM", 0) == 0 || s.line.rfind(">IP:", 0) == 0) {
      EXPECT_EQ(s.replies, 1u) << s.line << ": made before the answer left";
    }
  }
  // One line of each kind, in this order: request in, frame out, frame in, answer out.
  EXPECT_EQ(order, (std::vector<std::string>{"<IP:", ">COM", "<COM", ">IP:"}));
}

// The frame is written before the request's lines are made; a port that
// fails under that write still says so after them.
TEST_F(Gateway, APortThatFailsUnderAForwardedRequestSaysSoAfterTheRequestsLines) {
  startAgent("", "TCP/IP_In=1\nCom_LocOut=1\n");
  FakeConnection& client = tcpServer.connect();
  // Every write to the port now throws a communication error.
  port.onWrite = [](const std::uint8_t*, int) { throw ECommError(comm_msg::kWrite, 5); };
  const std::size_t before = lines().size();
  client.write(itemRead(1));
  std::vector<std::string> tags;
  for (std::size_t i = before; i < lines().size(); ++i) tags.push_back(lines()[i].substr(0, 4));
  ASSERT_GE(tags.size(), 3u);
  // The error line comes after the request's two lines.
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 3),
            (std::vector<std::string>{"<IP:", ">COM", "!Err"}));
  // The failed write leaves the port closed.
  EXPECT_FALSE(port.isOpen());
}

TEST_F(Gateway, BytesBeyondFiveHundredAreTheNextRequestAtOnce) {
  startAgent();
  FakeConnection& client = tcpServer.connect();
  Bytes big(500, 0x30);
  // 600 bytes: 500 of 0x30 and then 100 of 0x31.
  big.resize(600, 0x31);
  client.write(big);  // one read event for all of it
  ASSERT_TRUE(runUntil([&] { return client.replies.size() == 2; }));
  const auto& r = pbx.received;
  ASSERT_GE(r.size(), 2u);
  // The first 500 bytes go out as one request and the remaining 100 as the next.
  EXPECT_EQ(r[r.size() - 2].request, Bytes(500, 0x30));
  EXPECT_EQ(r.back().request, Bytes(100, 0x31));
}

// --- the server ---

TEST_F(Gateway, SocketEventsShowInTheStatusBar) {
  startAgent();
  FakeConnection& c = tcpServer.connect("10.1.2.3");
  EXPECT_EQ(agent->log().status(), "OnClientConnect 10.1.2.3");
  c.disconnect();
  EXPECT_EQ(agent->log().status(), "OnClientDisconnect 10.1.2.3");
  // 1234 is the port used when IPPort is not set.
  EXPECT_EQ(tcpServer.port(), 1234);
}

TEST_F(Gateway, ABusyPortIsTriedAgainUntilTheServerListens) {
  tcpServer.refuseListen = true;
  // runMs 0 checks the state before any retry has run.
  startAgent("IPPort=4321\n", "", true, 0);
  EXPECT_EQ(tcpServer.port(), 4321);
  EXPECT_EQ(countLines("!Err " + text(txt::kTcpFailed)), 1);
  // The status bar's text goes to the system log; later steps overwrite the bar.
  const std::string status = text(txt::kTcpFailedStatus) + "Address already in use";
  EXPECT_EQ(std::count(systemLog.entries.begin(), systemLog.entries.end(), "E:" + status), 1);
  EXPECT_EQ(countLines("-OK- " + text(txt::kTcpListening)), 0);
  EXPECT_TRUE(agent->listenRetrying());

  scheduler.runFor(20000);
  EXPECT_EQ(countLines("!Err " + text(txt::kTcpFailed)), 1) << "one line, however many tries";
  const int tries = tcpServer.openCalls;
  // Within 20 s the agent has tried to listen at least four times.
  EXPECT_GE(tries, 4);
  tcpServer.refuseListen = false;
  scheduler.runFor(Agent::kListenRetryMs);
  EXPECT_TRUE(tcpServer.active());
  EXPECT_FALSE(agent->listenRetrying());
  EXPECT_EQ(countLines("-OK- " + text(txt::kTcpListening)), 1);
  scheduler.runFor(20000);
  // Once the server listens, opening stops: exactly one call more than before.
  EXPECT_EQ(tcpServer.openCalls, tries + 1);
}

TEST_F(Gateway, AFailedAcceptPausesAcceptingBriefly) {
  startAgent();
  tcpServer.failAccept("Too many open files");
  EXPECT_EQ(agent->log().status(), "OnAcceptError Too many open files");
  // One millisecond before kAcceptPauseMs, accepting is still paused.
  scheduler.runFor(Agent::kAcceptPauseMs - 1);
  EXPECT_TRUE(tcpServer.acceptPaused);
  scheduler.runFor(1);
  EXPECT_FALSE(tcpServer.acceptPaused);
  tcpServer.connect().write(itemRead(1));
  // Accepting works again: the new connection is accepted and its request is served.
  ASSERT_TRUE(runUntil([&] { return tcpServer.connectionCount() == 1 && agent->pollState() == 0; }));
}

TEST_F(Gateway, AClientThatStopsReadingIsDroppedOnceItsBacklogIsFull) {
  startAgent();
  FakeConnection& slow = tcpServer.connect();
  FakeConnection& other = tcpServer.connect();
  // The client stops reading, so every answer stays in its backlog.
  slow.reading = false;
  int asked = 0;
  while (slow.open() && asked < 10000) {
    // Each answer adds 35 bytes to the backlog.
    slow.write({0, 14, 0});  // answered from the cache, 35 bytes each
    ++asked;
  }
  EXPECT_FALSE(slow.open());
  // The client is dropped by the answer that takes its backlog past kMaxClientBacklog. That is
  // kMaxClientBacklog / 35 + 1 requests, rounding down. For a limit of 350, the 11th answer brings
  // it to 385.
  EXPECT_EQ(asked, static_cast<int>(Agent::kMaxClientBacklog / 35 + 1));
  EXPECT_EQ(agent->log().status(), "OnClientOverflow 127.0.0.1");
  // Dropping one client leaves the others connected and served.
  EXPECT_TRUE(other.open());
  other.write({0, 14, 0});
  EXPECT_EQ(other.replies.size(), 1u);
}

}  // namespace
}  // namespace norva
