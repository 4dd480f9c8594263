// The switches of section Log, through the whole agent: one scenario that
// gives every kind of line, run once with each switch alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "data/trace_text.h"
#include "i18n/text_ids.h"
#include "i18n/tnls.h"
#include "support/agent_fixture.h"
#include "support/fake_mail_gateway.h"
#include "support/simulated_pbx.h"

namespace norva {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Kinds of log line, each told apart by its beginning.
enum Line {
  LineStatesIn,      // "<COM" line states received
  LocalAnswer,       // "<CCH" a client answered from the agent's copy or cache
  NoRecord,          // "<COM" no accounting record
  ClientRequestOut,  // ">COM" with the trace of a client's forwarded request
  OwnRequestOut,     // ">COM" with the text of an own request
  OwnRequestQueued,  // "<LOC" an own request queued or taken
  ClientIn,          // "<IP:" a client's request
  ClientOut,         // ">IP:" an answer to a client
  NoMailboxChange,   // "<602" with the no-changes text
};

struct CategoryCase {
  const char* key;  // the one switch on; none for all off
  std::set<Line> lines;
};

class LogCategories : public ::testing::TestWithParam<CategoryCase>, public test::AgentFixture {
 protected:
  LogCategories() {
    createMailGateway = [this] { return std::make_unique<test::FakeMailGateway>(mail); };
  }

  std::set<Line> linesOfEachKind() {
    const std::string clientTrace =
        TraceText(TraceForm::Request, kClientRead.data(), static_cast<int>(kClientRead.size()), 0,
                  false, *agent->nls());
    const std::pair<Line, std::string> kinds[] = {
        {LineStatesIn, "<COM " + text(txt::kLineStateData)},
        {LocalAnswer, "<CCH "},
        {NoRecord, "<COM " + text(txt::kNoAccountingRecord)},
        {ClientRequestOut, ">COM " + clientTrace},
        {OwnRequestOut, ">COM " + text(txt::kAccountingRequest)},
        {OwnRequestQueued, "<LOC "},
        {ClientIn, "<IP:"},
        {ClientOut, ">IP:"},
        {NoMailboxChange, "<602 " + text(txt::kMailboxNoChanges)},
    };
    std::set<Line> seen;
    for (const std::string& l : lines()) {
      for (const auto& [kind, prefix] : kinds) {
        if (l.rfind(prefix, 0) == 0) seen.insert(kind);
      }
    }
    return seen;
  }
  std::string text(int n) { return agent->nls()->GetText(n); }

  static inline const Bytes kClientRead{0, 0x40, 1};
  test::FakeMailGateway::Record mail;
  test::SimulatedPbx pbx{port, scheduler};
};

TEST_P(LogCategories, EachSwitchLetsThroughItsOwnLinesOnly) {
  const CategoryCase& c = GetParam();
  std::string log;
  for (const char* key :
       {"Com_In", "Com_PureIn", "Com_Out", "Com_LocOut", "TCP/IP_In", "TCP/IP_Out", "Extent"}) {
    log += std::string(key) + "=" + (std::string(key) == c.key ? "1" : "0") + "\n";
  }
  writeIni("[Set]\nLang=Eng\nUctFile=calls.txt\n[Timer]\nMSGInterval=1000\n[Log]\n" + log);
  pbx.model.setItem(0x40, 1, {7});
  start();
  scheduler.runFor(3000);  // start requests, an empty accounting answer, a mailbox scan

  test::FakeConnection& client = tcpServer.connect();
  client.write(kClientRead);  // forwarded to the PBX
  scheduler.runFor(500);
  client.write({0, 22, 0});  // forwarded, and the line-state poll starts
  scheduler.runFor(2000);
  client.write({0, 14, 0});  // the line list from the cache
  ASSERT_EQ(client.replies.size(), 3u);

  EXPECT_EQ(linesOfEachKind(), c.lines) << "with " << c.key << " alone";
  // Lines without a category are written whatever the switches say.
  EXPECT_EQ(lines().front(), "---- Start Norva Agent ----");
}

INSTANTIATE_TEST_SUITE_P(
    Agent, LogCategories,
    ::testing::Values(CategoryCase{"none", {}},
                      CategoryCase{"Com_In", {LineStatesIn, LocalAnswer}},
                      CategoryCase{"Com_PureIn", {NoRecord}},
                      CategoryCase{"Com_Out", {ClientRequestOut}},
                      // Every packet sent, so a forwarded request too.
                      CategoryCase{"Com_LocOut", {ClientRequestOut, OwnRequestOut, OwnRequestQueued}},
                      CategoryCase{"TCP/IP_In", {ClientIn}},
                      CategoryCase{"TCP/IP_Out", {ClientOut}},
                      CategoryCase{"Extent", {NoMailboxChange}}),
    [](const auto& info) {
      std::string name = info.param.key;
      name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
      return name;
    });

}  // namespace
}  // namespace norva
