// The agent with its real mail wrapper over a scripted library, polling a
// simulated PBX in virtual time: slot messages, traps and mailbox counters.
#include <gtest/gtest.h>

#include <algorithm>

#include "i18n/text_ids.h"
#include "i18n/tnls.h"
#include "messaging/tmail602.h"
#include "support/agent_fixture.h"
#include "support/fake_mail_library.h"
#include "support/simulated_pbx.h"

namespace norva {
namespace {

using test::FakeMailLibrary;
using Bytes = std::vector<std::uint8_t>;

// Builds the agent with the real TMail602 wrapper over a FakeMailLibrary, so the tests see what
// reaches the library (sent, calls, modes, reports) as well as what the PBX model records.
class Messaging : public ::testing::Test, public test::AgentFixture {
 protected:
  Messaging() {
    // The factory reads initResult and checkFolder when it runs, not when the fixture is built, so
    // a test sets them before startAgent.
    createMailGateway = [this] {
      auto library = std::make_unique<FakeMailLibrary>();
      // The library is moved into TMail602; lib is a non-owning pointer kept for the assertions
      // and stays null until the agent asks for its gateway.
      lib = library.get();
      lib->initResult = initResult;
      // "/tmp" is the work folder that checkFolder is asked about; the refused-folder test rejects
      // exactly this path.
      return std::make_unique<TMail602>(std::move(library), "/tmp", checkFolder);
    };
  }
  // extra is appended after the [Trapy] keys, so plain keys such as ZpravaComOn land in that
  // section while a "[Timer]" line opens a new one.
  void startAgent(const std::string& extra = "") {
    writeIni("[Set]\nLang=Eng\nReadUct=0\n[Trapy]\nAdresaPrijemce=ops@example.com\n"
             "TypAdresyPrijemce=Internet\nSubject=PBX\n" + extra);
    start({}, true);
  }
  // Counts exact whole-line matches, so an expectation of 1 also proves the line was not logged
  // twice.
  int countLines(const std::string& line) {
    const auto l = lines();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  std::string text(int n) { return agent->nls()->GetText(n); }
  // Counts writes of 254 to this slot in the model's write history; these are what the tests treat
  // as clears.
  std::size_t slotClears(std::uint8_t slot) {
    const auto& w = pbx.model.slotWrites();
    return static_cast<std::size_t>(std::count(w.begin(), w.end(), sim::PbxModel::SlotWrite{slot, 254}));
  }

  FakeMailLibrary* lib = nullptr;
  // Copied into the library on creation; the failed-start test sets 9 and expects messaging to
  // stay off.
  std::int32_t initResult = 0;
  // Empty unless a test sets it; a non-empty string it returns is shown as the reason for refusing
  // the folder.
  TMail602::FolderCheck checkFolder;
  // Declared after the AgentFixture base, so port and scheduler already exist when it is built.
  test::SimulatedPbx pbx{port, scheduler};
};

TEST_F(Messaging, AMessageInASlotIsHandedOnAndTheSlotCleared) {
  startAgent();
  EXPECT_EQ(countLines("-OK- " + text(txt::kMailStarted)), 1);
  pbx.model.putMessage(1, 'I', "jan@example.com", "Hello", "Call me back");
  // 1 s for the start requests, then slots are read 5 s apart: 1000 + 2 × 5000 + 500 covers slot
  // 0, slot 1 and a 0.5 s margin.
  scheduler.runFor(1000 + 2 * 5000 + 500);  // slots 0 and 1 read
  ASSERT_EQ(lib->sent.size(), 1u);
  EXPECT_EQ(lib->sent[0].recipient, "jan@example.com");
  EXPECT_EQ(lib->sent[0].subject, "Hello");
  EXPECT_EQ(lib->sent[0].text, "Call me back");
  EXPECT_EQ(lib->sent[0].flag, 49);
  EXPECT_EQ(slotClears(1), 1u);
  EXPECT_EQ(pbx.model.slot(1).type, 0);
  EXPECT_EQ(countLines(">602 Mail: Hello to jan@example.com"), 1);
  // The clear is not filed: polling goes straight on.
  scheduler.runFor(4 * 5000);
  // Four more slot periods without a second send show the cleared slot is not offered again.
  EXPECT_EQ(lib->sent.size(), 1u);
}

TEST_F(Messaging, AMessageTheLibraryRefusesIsOfferedAgainAtTheSlotsNextRead) {
  startAgent();
  // The start is done first, so the message only meets slot reads made while sendResult is 3.
  scheduler.runFor(1000);
  lib->sendResult = 3;
  pbx.model.putMessage(0, 'Q', "777111222", "S", "B");
  scheduler.runFor(5000 + 500);
  ASSERT_EQ(lib->sent.size(), 1u);
  EXPECT_EQ(slotClears(0), 0u);
  EXPECT_EQ(pbx.model.slot(0).type, 'Q');
  lib->sendResult = 0;
  // With sends accepted again, the next read of slot 0 offers the message a second time, and only
  // this success clears the slot.
  scheduler.runFor(4 * 5000);
  EXPECT_EQ(lib->sent.size(), 2u);
  EXPECT_EQ(slotClears(0), 1u);
  EXPECT_EQ(pbx.model.slot(0).type, 0);
}

TEST_F(Messaging, LinkLossAndReturnSendTheirTraps) {
  // Slot reads every 0.5 s keep a request waiting to time out.
  startAgent("ZpravaComOn=link back\nZpravaComOff=link lost\n[Timer]\nTrapInterval=500\n");
  scheduler.runFor(1000);
  pbx.model.setSilent(true);
  // A silent PBX is declared lost after six 1 s timeouts, so 8 s covers the loss and its one trap.
  scheduler.runFor(8000);
  ASSERT_EQ(lib->sent.size(), 1u);
  EXPECT_EQ(lib->sent[0].text, "link lost");
  EXPECT_EQ(lib->sent[0].type, 'I');
  EXPECT_EQ(lib->sent[0].flag, 1);
  EXPECT_EQ(countLines("Mail ops@example.com > link lost"), 1);
  pbx.model.setSilent(false);
  // 62 s covers the 60 s pause after a loss and the retry whose answer restores the link.
  scheduler.runFor(62000);
  ASSERT_EQ(lib->sent.size(), 2u);
  EXPECT_EQ(lib->sent[1].text, "link back");
  EXPECT_EQ(countLines("Mail ops@example.com > link back"), 1);
}

TEST_F(Messaging, MailboxCountersReachThePbxWhenTheMailboxesChange) {
  startAgent();
  lib->scans.push_back({1, 0, {{"Novak", "22", 0, {{'F', 2, {{1}, {2}}}, {'H', 1, {{3}}}}}}});
  scheduler.runFor(1000 + 11000 + 500);
  ASSERT_EQ(pbx.model.counterWrites().size(), 1u);
  // Four bytes a line: sms, voice, fax, spare; line 22 is the second.
  const Bytes& c = pbx.model.counterWrites()[0];
  ASSERT_GE(c.size(), 8u);
  EXPECT_EQ(Bytes(c.begin() + 4, c.begin() + 8), (Bytes{0, 1, 2, 0}));
  // No changes: no request.
  scheduler.runFor(11000);
  EXPECT_EQ(pbx.model.counterWrites().size(), 1u);
  lib->scans.push_back({1, 0, {{"Novak", "22", 0, {{'F', 0, {{2, true}}}}}}});
  scheduler.runFor(11000);
  ASSERT_EQ(pbx.model.counterWrites().size(), 2u);
  EXPECT_EQ(pbx.model.counterWrites()[1][6], 1);
}

TEST_F(Messaging, AfterTheLinkIsBackTheCountersAreSentAgainUnasked) {
  startAgent("ZpravaComOn=link back\nZpravaComOff=link lost\n[Timer]\nTrapInterval=500\n");
  lib->scans.push_back({1, 0, {{"Novak", "22", 0, {{'F', 2, {{1}, {2}}}}}}});
  scheduler.runFor(1000 + 11000 + 500);
  ASSERT_EQ(pbx.model.counterWrites().size(), 1u);
  // The PBX restarts: silent for a while, then back knowing no counters.
  pbx.model.setSilent(true);
  scheduler.runFor(20000);
  pbx.model.setSilent(false);
  // The mailboxes have not changed; a full read gives them as they are.
  lib->scans.push_back({0, 0, {{"Novak", "22", 0, {{'F', 2, {{1}, {2}}}}}}});
  const auto modesBefore = lib->modes.size();
  scheduler.runFor(60000);
  ASSERT_EQ(lib->sent.size(), 2u);  // both traps: the link is back
  ASSERT_GE(pbx.model.counterWrites().size(), 2u);
  EXPECT_EQ(pbx.model.counterWrites()[1][6], 2) << "line 22's fax counter, sent again";
  // Exactly one new mode entry, 1: the full read after the link's return, whose counters go out
  // though nothing changed.
  ASSERT_EQ(lib->modes.size(), modesBefore + 1);
  EXPECT_EQ(lib->modes.back(), 1);
}

TEST_F(Messaging, ADeviceThatGoesAwayIsALostLinkAndItsReturnARestoredOne) {
  startAgent("ZpravaComOn=link back\nZpravaComOff=link lost\n[Timer]\nTrapInterval=500\n");
  scheduler.runFor(1000);
  const auto traps = [this] {
    std::vector<std::string> texts;
    for (const auto& m : lib->sent) texts.push_back(m.text);
    return texts;
  };
  port.failOpen = true;
  port.vanish("unplugged");
  // failOpen kept every reopen failing during these 20 s, so only one loss trap went out.
  scheduler.runFor(20000);  // looked for every 3 s meanwhile
  EXPECT_EQ(traps(), (std::vector<std::string>{"link lost"}));
  port.failOpen = false;
  scheduler.runFor(5000);
  EXPECT_EQ(traps(), (std::vector<std::string>{"link lost", "link back"}));
  EXPECT_EQ(countLines("-OK- " + text(txt::kLinkBack)), 1);

  // Gone while the poll cycle already holds the link for lost: no trap twice.
  pbx.model.setSilent(true);
  scheduler.runFor(8000);
  EXPECT_EQ(traps().size(), 3u);
  // The device vanishes while the link is already held lost, so no second loss trap; once it
  // reopens and the PBX answers, one return trap follows.
  port.vanish("unplugged");
  pbx.model.setSilent(false);
  scheduler.runFor(5000);
  EXPECT_EQ(traps(),
            (std::vector<std::string>{"link lost", "link back", "link lost", "link back"}));
}

TEST_F(Messaging, ADeviceMissingAtStartIsALostLink) {
  port.failOpen = true;
  startAgent("ZpravaComOn=link back\nZpravaComOff=link lost\n");
  // No runFor: the failed open during start already sent the loss trap.
  ASSERT_EQ(lib->sent.size(), 1u);
  EXPECT_EQ(lib->sent[0].text, "link lost");
  scheduler.runFor(10000);
  EXPECT_EQ(lib->sent.size(), 1u);
  port.failOpen = false;
  // An explicit port selection opens the now-openable port, and 2 s are enough for the return
  // trap.
  agent->SelectPort("COM2");
  scheduler.runFor(2000);
  ASSERT_EQ(lib->sent.size(), 2u);
  EXPECT_EQ(lib->sent[1].text, "link back");
}

TEST_F(Messaging, TheLibrarysReportsReachTheLogWithinASecond) {
  startAgent();
  // Failure reports are logged with "!Err " and mended ones with "-OK- "; the list is drained, so
  // each shows once.
  lib->reports = {{agentz4::kReportFailure, "SMTP login refused: 535 5.7.8 no"},
                  {agentz4::kReportMended, "Mail delivery works again"}};
  scheduler.runFor(1000);
  EXPECT_EQ(countLines("!Err SMTP login refused: 535 5.7.8 no"), 1);
  EXPECT_EQ(countLines("-OK- Mail delivery works again"), 1);
  EXPECT_TRUE(lib->reports.empty());
}

TEST_F(Messaging, AFailedStartLeavesMessagingOff) {
  initResult = 9;
  startAgent("ZpravaComOff=link lost\n");
  EXPECT_EQ(countLines("!Err " + text(txt::kMailFailed)), 1);
  pbx.model.putMessage(0, 'I', "a@b", "s", "b");
  scheduler.runFor(30000);
  // Over 30 s the library's mailbox check is never called and the slot message keeps its type,
  // unsent.
  EXPECT_EQ(std::count(lib->calls.begin(), lib->calls.end(), "RychlyTestZmenVeSchrankach"), 0);
  EXPECT_TRUE(lib->sent.empty());
  EXPECT_EQ(pbx.model.slot(0).type, 'I');
  pbx.model.setSilent(true);
  scheduler.runFor(10000);
  // Even the lost link sends no trap, though ZpravaComOff is set, because mail never started.
  EXPECT_TRUE(lib->sent.empty());
  EXPECT_EQ(systemLog.entries.back(), "E:" + text(txt::kMailFailed));
}

TEST_F(Messaging, ARefusedWorkDirectoryIsOneErrLineThatSaysWhy) {
  // Refuses "/tmp" with a reason and accepts any other folder by returning an empty string.
  checkFolder = [](const std::string& folder) {
    return folder == "/tmp" ? std::string("/tmp is writable by other users") : std::string();
  };
  startAgent();
  const std::string line = "!Err " + text(txt::kMailFailed) + " (/tmp is writable by other users)";
  EXPECT_EQ(countLines(line), 1);
  EXPECT_EQ(countLines("!Err " + text(txt::kMailFailed)), 0);
  // The refusal comes before the library's initialization, which is never called.
  EXPECT_EQ(std::count(lib->calls.begin(), lib->calls.end(), "InicializaceZ4Komunikace"), 0);
  // substr(5) drops the five characters of "!Err ", so the system log gets the same text behind
  // "E:".
  EXPECT_EQ(systemLog.entries.back(), "E:" + line.substr(5));
}

}  // namespace
}  // namespace norva
