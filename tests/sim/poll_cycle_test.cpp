// The whole agent polling a simulated PBX in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "data/accounting.h"
#include "data/tdata.h"
#include "i18n/text_ids.h"
#include "i18n/tnls.h"
#include "platform/timer.h"
#include "support/agent_fixture.h"
#include "support/fake_mail_gateway.h"
#include "support/simulated_pbx.h"

namespace norva {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the agent against FakeMailGateway instead of the mail wrapper; mail collects what the
// gateway sees (traps, scans, deinitialization), and tests set mail.changes to steer it.
class PollCycle : public ::testing::Test, public test::AgentFixture {
 protected:
  PollCycle() {
    createMailGateway = [this] { return std::make_unique<test::FakeMailGateway>(mail); };
  }
  // extraIni is appended under [Set] unless it opens its own section; service is passed through to
  // start.
  void startAgent(const std::string& extraIni = "", std::vector<std::string> params = {},
                  bool service = false) {
    writeIni("[Set]\nLang=Eng\nUctFile=calls.txt\n" + extraIni);
    start(std::move(params), service);
  }
  std::string text(int n) { return agent->nls()->GetText(n); }
  int countLines(const std::string& line) {
    const auto l = lines();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  // The request bytes of every exchange the PBX received, in arrival order, including those of
  // earlier agents in the same test.
  std::vector<Bytes> requests() const {
    std::vector<Bytes> out;
    for (const auto& e : pbx.received) out.push_back(e.request);
    return out;
  }
  std::size_t countRequests(const Bytes& r) const {
    const auto all = requests();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), r));
  }

  test::FakeMailGateway::Record mail;
  test::SimulatedPbx pbx{port, scheduler};
};

// The three start requests and the two accounting requests; kLastRecordAgain is what each run's
// first accounting request sends.
const Bytes kConfig{13}, kInfo{2}, kLineList{0, 14, 0}, kNextRecord{4}, kLastRecordAgain{5};

TEST_F(PollCycle, StartAsksForConfigurationInformationAndLinesInTurn) {
  startAgent();
  scheduler.runFor(1000);
  ASSERT_GE(pbx.received.size(), 3u);
  EXPECT_EQ(pbx.received[0].request, kConfig);
  // Sequence numbers start at 1 for a new agent and rise by one per packet.
  EXPECT_EQ(pbx.received[0].sequence, 1);
  EXPECT_EQ(pbx.received[1].request, kInfo);
  EXPECT_EQ(pbx.received[1].sequence, 2);
  EXPECT_EQ(pbx.received[2].request, kLineList);
  EXPECT_EQ(pbx.received[2].sequence, 3);
  EXPECT_EQ(countLines("<COM " + text(txt::kConfigData)), 1);
  EXPECT_EQ(countLines("<COM " + text(txt::kInfoData) + " " + text(txt::kInfoAccepted)), 1);
  EXPECT_EQ(countLines("<COM " + text(txt::kLineListReceived)), 1);
  EXPECT_EQ(agent->data()->LineCount, 8);
  EXPECT_STREQ(agent->data()->LineTable[0].Number, "21");
  EXPECT_EQ(agent->pollState(), 0);
}

TEST_F(PollCycle, TimersStartOnlyAfterTheFirstGoodLineList) {
  // The model refuses the line-list request with code 7, which the refusal log line ends with.
  pbx.model.failRequests(0, 14, 7);  // the line list is refused at first
  startAgent();
  scheduler.runFor(5000);
  const auto t = agent->periodicTimers();
  // No periodic timer may run before a line list has been accepted, hence no accounting read
  // either.
  EXPECT_FALSE(t.ur->enabled() || t.msg->enabled() || t.sms->enabled() || t.an->enabled() ||
               t.sw->enabled());
  EXPECT_EQ(countLines("<COM " + text(txt::kLineListRefused) + "7"), 1);
  EXPECT_EQ(countRequests(kNextRecord), 0u);

  pbx.model.clearFailures();
  agent->SelectPort("COM2");  // queues 'C', 'I', 'V' again
  scheduler.runFor(1000);
  EXPECT_TRUE(t.ur->enabled() && t.msg->enabled() && t.sms->enabled());
  EXPECT_FALSE(t.an->enabled() || t.sw->enabled());  // nobody asks for them
  scheduler.runFor(60000);
  // Over a minute neither {0, 22, 0} nor {14} goes out, while slot reads do.
  EXPECT_EQ(countRequests({0, 22, 0}), 0u);
  EXPECT_EQ(countRequests({14}), 0u);
  EXPECT_GT(countRequests({0, 1, 0}), 0u);  // the message slots are read
}

TEST_F(PollCycle, ASilentPbxIsDeclaredLostOnceThenRetriedAfterThePause) {
  // The accounting timer keeps a request waiting all the time.
  startAgent("[Timer]\nURInterval=100\nURIntervalBezDat=100\n");
  scheduler.runFor(1000);
  pbx.model.setSilent(true);
  const std::size_t first = pbx.received.size();
  // Six requests, each given up after 0.9 s.
  scheduler.runFor(6 * 1000 + 50);
  ASSERT_EQ(pbx.received.size(), first + 6);
  for (std::size_t i = first + 1; i < first + 6; ++i) {
    // Each gap is the 900 ms timeout plus the wait for the next 100 ms tick: 900 + 100 = 1000.
    EXPECT_EQ(pbx.received[i].at - pbx.received[i - 1].at, 1000);  // 0.9 s wait, then the next tick
  }
  EXPECT_EQ(countLines("!Err " + text(txt::kLinkLost)), 1);
  EXPECT_EQ(mail.traps, (std::vector<int>{1}));
  // State 2 is the pause that follows a declared loss.
  EXPECT_EQ(agent->pollState(), 2);
  // The pause: 60 s without a request, then the start requests, after the
  // accounting request that waited meanwhile.
  scheduler.runFor(59000);
  EXPECT_EQ(pbx.received.size(), first + 6);
  scheduler.runFor(5000);
  const auto after = std::find_if(pbx.received.begin() + static_cast<std::ptrdiff_t>(first + 6),
                                  pbx.received.end(),
                                  [](const auto& e) { return e.request == kConfig; });
  // The bound keeps the search within this round; at least two entries are needed for after + 1 to
  // be valid.
  ASSERT_LT(std::distance(after, pbx.received.end()), 100);
  ASSERT_GE(std::distance(after, pbx.received.end()), 2);
  EXPECT_EQ((after + 1)->request, kInfo);
  // Further failed rounds announce nothing.
  scheduler.runFor(3 * 66000);
  EXPECT_EQ(countLines("!Err " + text(txt::kLinkLost)), 1);
  EXPECT_EQ(mail.traps, (std::vector<int>{1}));

  // The PBX speaks again (during the next round): the first packet announces
  // the link once.
  scheduler.runFor(66000 - 2000 - 600);
  pbx.model.setSilent(false);
  scheduler.runFor(3000);
  EXPECT_EQ(countLines("-OK- " + text(txt::kLinkBack)), 1);
  EXPECT_EQ(mail.traps, (std::vector<int>{1, 2}));
  EXPECT_FALSE(agent->linkRestorePending());
  EXPECT_EQ(agent->data()->LineCount, 8);
}

TEST_F(PollCycle, AnyPacketAfterThePauseAnnouncesTheLinkEvenUnmatched) {
  startAgent("[Timer]\nURInterval=100\nURIntervalBezDat=100\n");
  scheduler.runFor(1000);
  pbx.model.setSilent(true);
  scheduler.runFor(6 * 1000 + 60500);  // lost, paused, retrying
  ASSERT_TRUE(agent->linkRestorePending());
  // Sequence 200 matches no outstanding request, yet it still counts as the PBX speaking again.
  pbx.sendAnswer(200, {0});  // matches nothing
  EXPECT_EQ(countLines("-OK- " + text(txt::kLinkBack)), 1);
  pbx.sendAnswer(201, {0});
  EXPECT_EQ(countLines("-OK- " + text(txt::kLinkBack)), 1);
  EXPECT_EQ(mail.traps, (std::vector<int>{1, 2}));
}

TEST_F(PollCycle, ALateAnswerEndsTheCurrentWait) {
  pbx.model.setSilent(true);
  startAgent();
  scheduler.runFor(1150);  // 'C' timed out at 1000 ms, 'I' went at 1100 ms
  ASSERT_EQ(pbx.received.size(), 2u);
  // State 1 means a start request is waiting for its answer.
  EXPECT_EQ(agent->pollState(), 1);
  pbx.sendAnswer(pbx.received[0].sequence, {0, 0, 0, 0, 0, 1, 0});  // the late 'C' answer
  // The matching answer ends the wait even after its timeout and drops the state to 0.
  EXPECT_EQ(agent->pollState(), 0);
  EXPECT_EQ(agent->errorCount(), 1);  // answers never lower it
  scheduler.runFor(100);
  // The wait is over at once, but the next request still waits for the 100 ms tick.
  EXPECT_EQ(pbx.received.size(), 3u);  // the next request went at the next tick
  EXPECT_EQ(pbx.received[2].request, kLineList);
}

TEST_F(PollCycle, TheBusyByteEndsTheWaitAtTheNextTick) {
  pbx.model.setSilent(true);
  startAgent();
  scheduler.runFor(150);
  ASSERT_EQ(pbx.received.size(), 1u);
  pbx.sendRaw({0xE0});
  scheduler.runFor(100);
  // The single raw byte ends the configuration wait without an answer, counting one error, and the
  // state is back to 0 within a tick.
  EXPECT_EQ(agent->errorCount(), 1);
  EXPECT_EQ(agent->pollState(), 0);
}

TEST_F(PollCycle, AClientRequestTimesOutWithoutCountingAnError) {
  startAgent();
  scheduler.runFor(1000);
  pbx.model.setSilent(true);
  agent->Zastavit1Click();  // hold the timers' requests back
  const Bytes request{0, 60, 2};
  agent->QueueRequest('T', 42, request.data(), 3);
  // The second call lets polling go on; the queued client request is the next packet sent.
  agent->Zastavit1Click();
  scheduler.runFor(300);
  ASSERT_EQ(pbx.received.back().request, request);
  // State 20 is the wait for a client's answer.
  EXPECT_EQ(agent->pollState(), 20);
  scheduler.runFor(900);
  EXPECT_EQ(agent->errorCount(), 0);
  // After 1.2 s in all the wait has ended, with no error counted.
  EXPECT_NE(agent->pollState(), 20);
}

TEST_F(PollCycle, AccountingRecordsReachTheFileAtTheirPace) {
  pbx.model.addAccountingRecord("21 0044123456 00:01:12");
  pbx.model.addAccountingRecord("22 0033987654 00:03:40");
  startAgent();
  scheduler.runFor(12000);
  std::vector<std::int64_t> times;
  for (const auto& e : pbx.received) {
    // Only kNextRecord requests are timed; the run's first accounting request is kLastRecordAgain.
    if (e.request == kNextRecord) times.push_back(e.at);
  }
  ASSERT_GE(times.size(), 4u);
  // A period after each answer, plus the wait for the next tick: 1 s while
  // records come, 3 s after the empty answer.
  EXPECT_EQ(times[1] - times[0], 1100);
  EXPECT_EQ(times[2] - times[1], 1100);
  // times[0] and times[1] fetch the two records and times[2] gets the empty answer, so the next
  // gap is 3000 + 100 = 3100.
  EXPECT_EQ(times[3] - times[2], 3100);
  EXPECT_EQ(accountingFile.files["calls.txt"],
            "21 0044123456 00:01:12\r\n22 0033987654 00:03:40\r\n");
  // AccountingTotal counts the records this run stored.
  EXPECT_EQ(agent->accounting()->AccountingTotal(), 2u);
  EXPECT_EQ(countLines("<COM 21 0044123456 00:01:12"), 1);
  EXPECT_GE(countLines("<COM " + text(txt::kNoAccountingRecord)), 1);
}

TEST_F(PollCycle, ARelativeAccountingFileIsInTheDataDirectoryNeverTheWorkingFolder) {
  struct Case {
    const char* configured;
    const char* written;
  } cases[] = {{"calls.txt", "/var/lib/norva-agent/calls.txt"},
               {"sub/calls.txt", "/var/lib/norva-agent/sub/calls.txt"},
               {"/srv/pbx/calls.txt", "/srv/pbx/calls.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    // Each case starts a fresh agent with an empty file map, so the single file found is this
    // case's.
    agent.reset();
    accountingFile.files.clear();
    pbx.model.addAccountingRecord("21 0044123456 00:01:12");
    dataDirectory = "/var/lib/norva-agent";
    writeIni(std::string("[Set]\nLang=Eng\nUctFile=") + c.configured + "\n");
    start({"/service"}, true);
    // The run's first accounting request asks for the last record again; the
    // new one comes with the next request.
    scheduler.runFor(8000);
    ASSERT_EQ(accountingFile.files.size(), 1u);
    EXPECT_EQ(accountingFile.files.begin()->first, c.written);
  }
}

TEST_F(PollCycle, AFailedStoreIsRepeatedAndTheRecordLandsOnce) {
  pbx.model.addAccountingRecord("21 0044123456 00:01:12");
  // Only the first store fails; the repeated one succeeds.
  accountingFile.failNext = 1;
  startAgent();
  scheduler.runFor(8000);
  EXPECT_EQ(countRequests(kLastRecordAgain), 2u);  // the run's first, and after the failure
  EXPECT_EQ(accountingFile.files["calls.txt"], "21 0044123456 00:01:12\r\n");
  EXPECT_EQ(agent->accounting()->AccountingTotal(), 1u);
  // The failure flag is cleared once the repeated store succeeds, and the record is logged once.
  EXPECT_FALSE(agent->data()->UctStoreFailed);
  EXPECT_EQ(countLines("<COM 21 0044123456 00:01:12"), 1);
}

TEST_F(PollCycle, ALostAccountingAnswerIsReadAgainAndItsRecordLandsOnce) {
  pbx.model.addAccountingRecord("21 0044123456 00:01:12");
  pbx.model.addAccountingRecord("22 0033987654 00:03:40");
  int dropped = 0;
  // Returning false drops the frame; only the first answer to a kNextRecord request is dropped.
  pbx.onAnswerFrame = [&](std::vector<std::uint8_t>&) {
    // The PBX handed out the first record, but its answer never arrives.
    if (pbx.answering().request != kNextRecord || dropped > 0) return true;
    ++dropped;
    return false;
  };
  startAgent();
  scheduler.runFor(12000);
  ASSERT_EQ(dropped, 1);
  EXPECT_EQ(accountingFile.files["calls.txt"],
            "21 0044123456 00:01:12\r\n22 0033987654 00:03:40\r\n");
  EXPECT_EQ(countRequests(kLastRecordAgain), 2u);  // the run's first, and after the loss
}

// The accounting file and the PBX outlive the agent object.
class AccountingRestart : public PollCycle {
 protected:
  // No agent exists for 2 s, so answers in flight are lost; the new one uses the same PBX and
  // file.
  void restart() {
    agent.reset();
    scheduler.runFor(2000);
    startAgent();
  }
  // Steps 1 ms at a time to stop as soon as done holds; the final done() tells whether it did
  // within limitMs.
  bool runUntil(const std::function<bool()>& done, int limitMs) {
    for (int t = 0; t < limitMs && !done(); ++t) scheduler.runFor(1);
    return done();
  }
  // Drops the next answer to an accounting request; true once it has.
  std::function<bool()> dropNextAccountingAnswer() {
    // Shared so the frame hook and the returned predicate see the same flag after this function
    // returns.
    auto dropped = std::make_shared<bool>(false);
    pbx.onAnswerFrame = [this, dropped](Bytes&) {
      const Bytes& r = pbx.answering().request;
      // Drops exactly one answer, and only to an accounting request of either kind.
      if (*dropped || (r != kNextRecord && r != kLastRecordAgain)) return true;
      *dropped = true;
      return false;
    };
    return [dropped] { return *dropped; };
  }
  // operator[] creates an empty entry if the file has not been written yet.
  std::string& file() { return accountingFile.files["calls.txt"]; }
};

TEST_F(AccountingRestart, TheFirstAnswerLostAfterARestartStoresNoRecordTwice) {
  pbx.model.addAccountingRecord("R0");
  pbx.model.addAccountingRecord("R1");
  startAgent();
  ASSERT_TRUE(runUntil([&] { return file() == "R0\r\nR1\r\n"; }, 10000));

  // The PBX has nothing new; the first answer of the next run does not arrive.
  const auto dropped = dropNextAccountingAnswer();
  restart();
  // The dropped answer is the new run's kLastRecordAgain, which would hand out R1 again.
  ASSERT_TRUE(runUntil(dropped, 10000));
  scheduler.runFor(8000);
  EXPECT_EQ(file(), "R0\r\nR1\r\n") << "R1, handed out again, is the file's last record";
  pbx.model.addAccountingRecord("R2");
  scheduler.runFor(5000);
  EXPECT_EQ(file(), "R0\r\nR1\r\nR2\r\n");
  EXPECT_EQ(agent->accounting()->AccountingTotal(), 1u) << "only R2 is new to this run";
}

TEST_F(AccountingRestart, ARecordHandedOutButNeverStoredIsStoredAfterARestart) {
  pbx.model.addAccountingRecord("R0");
  startAgent();
  ASSERT_TRUE(runUntil([&] { return file() == "R0\r\n"; }, 10000));
  // The PBX hands R1 out; the agent is gone before the answer reaches it.
  pbx.model.addAccountingRecord("R1");
  const auto dropped = dropNextAccountingAnswer();
  ASSERT_TRUE(runUntil(dropped, 10000));
  // The PBX now counts R1 as handed out, though the agent never received it.
  ASSERT_EQ(pbx.model.lastAccountingRecord(), "R1");
  restart();
  const std::size_t before = pbx.received.size();
  pbx.model.addAccountingRecord("R2");
  scheduler.runFor(8000);
  // The new run's first request gives R1 again, which the file lacks, so it is stored before R2.
  EXPECT_EQ(file(), "R0\r\nR1\r\nR2\r\n");
  const auto again =
      std::count_if(pbx.received.begin() + static_cast<std::ptrdiff_t>(before), pbx.received.end(),
                    [](const auto& e) { return e.request == kLastRecordAgain; });
  EXPECT_EQ(again, 1) << "the run's first request only";
}

TEST_F(PollCycle, AnAccountingFileThatCannotBeWrittenIsReportedOnceAndItsRecoveryToo) {
  pbx.model.addAccountingRecord("R0");
  pbx.model.addAccountingRecord("R1");
  // Five stores in a row fail; the records still land in order once one succeeds.
  accountingFile.failNext = 5;
  startAgent("", {"/service"}, true);
  scheduler.runFor(15000);
  EXPECT_EQ(accountingFile.files["calls.txt"], "R0\r\nR1\r\n");
  const std::string failed = text(txt::kAccountingFileError) + " (calls.txt)";
  // A spell of failures gives one !Err line and one system-log entry, and its end one -OK- line.
  EXPECT_EQ(countLines("!Err " + failed), 1);
  EXPECT_EQ(countLines("-OK- " + text(txt::kAccountingFileWritten) + "calls.txt"), 1);
  EXPECT_EQ(std::count(systemLog.entries.begin(), systemLog.entries.end(), "E:" + failed), 1);

  accountingFile.failNext = 1;  // a second spell of failure is reported again
  pbx.model.addAccountingRecord("R2");
  scheduler.runFor(5000);
  EXPECT_EQ(accountingFile.files["calls.txt"], "R0\r\nR1\r\nR2\r\n");
  EXPECT_EQ(countLines("!Err " + failed), 2);
}

TEST_F(PollCycle, AReusedSequenceNumberNoLongerCarriesTheRequestWhoseAnswerWasLost) {
  startAgent("[Timer]\nURInterval=100\nURIntervalBezDat=100\n");
  scheduler.runFor(1000);
  std::optional<std::uint8_t> lost;
  pbx.onAnswerFrame = [&](Bytes&) {
    if (lost || pbx.answering().request != kNextRecord) return true;
    lost = pbx.answering().sequence;  // stays filed under this number
    return false;
  };
  // Steps 1 ms at a time, for at most 60 s, until the sequence counter comes round to the lost
  // answer's number.
  for (int t = 0; t < 60000 && !(lost && agent->sequenceCounter() == *lost); ++t) {
    scheduler.runFor(1);
  }
  ASSERT_TRUE(lost && agent->sequenceCounter() == *lost) << "the numbers came round";

  // A packet sent unfiled, as the slot clear after a passed-on message is,
  // takes the lost request's number; its answer belongs to nothing filed.
  Bytes clear{1, 1, 0};
  clear.resize(254, 0);
  // A 254-byte slot write beginning 1, 1, 0, sent without being filed as outstanding.
  agent->SendRequest(">COM", "clear", clear.data(), static_cast<int>(clear.size()));
  scheduler.runFor(1000);
  ASSERT_EQ(pbx.model.slotWrites().size(), 1u);
  // Its answer comes back under the lost request's number, and nothing may be stored from it.
  EXPECT_EQ(accountingFile.files["calls.txt"], "") << "the slot's answer taken for a record";
  EXPECT_EQ(agent->accounting()->AccountingTotal(), 0u);
}

TEST_F(PollCycle, ALostStartAnswerIsAskedForAgainAndTheStartGoesOn) {
  const struct {
    Bytes lost;
    std::vector<Bytes> start;  // the requests up to the last start answer
  } cases[] = {
      // The information waits for the configuration it is judged against.
      {kConfig, {kConfig, kInfo, kLineList, kConfig, kInfo}},
      {kInfo, {kConfig, kInfo, kLineList, kInfo}},
      {kLineList, {kConfig, kInfo, kLineList, kLineList}},
  };
  // Each case drops the first answer to one start request and compares the requests up to the last
  // start answer.
  for (const auto& c : cases) {
    bool dropped = false;
    pbx.onAnswerFrame = [&](std::vector<std::uint8_t>&) {
      if (dropped || pbx.answering().request != c.lost) return true;
      dropped = true;
      return false;
    };
    // Taken before start so that earlier cases' requests are skipped.
    const auto first = static_cast<std::ptrdiff_t>(pbx.received.size());
    startAgent();
    scheduler.runFor(5000);
    ASSERT_TRUE(dropped);
    std::vector<Bytes> sent = requests();
    sent.erase(sent.begin(), sent.begin() + first);
    // Later polling requests are cut off; a shorter list fails the comparison.
    sent.resize(std::min(sent.size(), c.start.size()));
    EXPECT_EQ(sent, c.start);
    // A lost answer is not taken for an incompatible PBX.
    EXPECT_TRUE(ui.messages.empty()) << "no compatibility question";
    EXPECT_TRUE(agent->pollTickOn());
    EXPECT_EQ(agent->data()->LineCount, 8);
    EXPECT_TRUE(agent->periodicTimers().ur->enabled()) << "the timers start after all";
    agent.reset();
  }
}

TEST_F(PollCycle, CounterRequestsGoOnlyWhenTheMailboxesChanged) {
  startAgent("[Timer]\nMSGInterval=1000\n");
  scheduler.runFor(5000);
  EXPECT_GT(mail.scans, 0);
  EXPECT_TRUE(pbx.model.counterWrites().empty());
  mail.changes = true;
  scheduler.runFor(1100);
  ASSERT_FALSE(pbx.model.counterWrites().empty());
  // Eight lines of four bytes: 32 bytes.
  EXPECT_EQ(pbx.model.counterWrites().back().size(), 8u * 4);
  EXPECT_EQ(countLines("<602 " + text(txt::kMailboxChanges)), 1);
  EXPECT_EQ(countLines("<COM " + text(txt::kMailboxAccepted)), 1);
}

TEST_F(PollCycle, ACompatibilityQuestionStopsPollingUntilAnswered) {
  pbx.model.setConfigByte(5, 2);  // accepted with reservation
  startAgent();
  scheduler.runFor(300);
  // The tick stays off while the question is open.
  EXPECT_FALSE(agent->pollTickOn());
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].buttons, MessageButtons::YesNo);
  EXPECT_NE(ui.messages[0].text.find(Agent::versionText()), std::string::npos);
  EXPECT_NE(ui.messages[0].text.find("3.10"), std::string::npos);
  scheduler.runFor(5000);  // the loop goes on while the box waits
  EXPECT_EQ(pbx.received.size(), 2u);
  ui.messages[0].onAnswer(MessageResult::No);
  // No keeps polling stopped; a later Yes turns the tick back on and the line list follows.
  EXPECT_FALSE(agent->pollTickOn());
  ui.messages[0].onAnswer(MessageResult::Yes);
  EXPECT_TRUE(agent->pollTickOn());
  scheduler.runFor(200);
  EXPECT_EQ(pbx.received[2].request, kLineList);
}

TEST_F(PollCycle, AServiceCannotAskAndDecidesForItself) {
  pbx.model.setConfigByte(5, 2);
  startAgent("", {"/service"}, true);
  scheduler.runFor(1000);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(agent->pollTickOn());  // accepted with reservation: polling goes on
  EXPECT_EQ(agent->data()->LineCount, 8);

  pbx.model.setConfigByte(4, 0);  // not accepted at all
  agent->SelectPort("COM2");
  scheduler.runFor(1000);
  // Not accepted at all stops polling without a question, even in a service.
  EXPECT_FALSE(agent->pollTickOn());
  EXPECT_EQ(countLines("<COM " + text(txt::kInfoData) + text(142)), 1);
}

TEST_F(PollCycle, TearDownTellsThePbxNoMessagesWait) {
  startAgent();
  scheduler.runFor(1000);
  const std::size_t before = pbx.received.size();
  // FormDestroy sends its last request at once: the count grows with no scheduler run.
  agent->FormDestroy();
  ASSERT_EQ(pbx.received.size(), before + 1);
  Bytes expected{1, 17, 0};
  // {1, 17, 0} then one zeroed 4-byte block per line: 3 + 8 × 4 = 35 bytes.
  expected.resize(3 + 8 * 4, 0);
  EXPECT_EQ(pbx.received.back().request, expected);
  EXPECT_EQ(mail.deinitialized, 1);
  EXPECT_FALSE(port.isOpen());
}

TEST_F(PollCycle, SequenceNumbersWrapAfter255) {
  startAgent("[Timer]\nURInterval=100\nURIntervalBezDat=100\n");
  scheduler.runFor(40000);
  ASSERT_GT(pbx.received.size(), 300u);
  for (std::size_t i = 1; i < pbx.received.size(); ++i) {
    // Each packet's number is the previous one plus one, taken modulo 256.
    EXPECT_EQ(pbx.received[i].sequence, static_cast<std::uint8_t>(pbx.received[i - 1].sequence + 1));
  }
  // The first packet is 1, so index 254 carries 255 and index 255 wraps to 0.
  EXPECT_EQ(pbx.received[254].sequence, 255);
  EXPECT_EQ(pbx.received[255].sequence, 0);
}

}  // namespace
}  // namespace norva
