/*
 * These tests cover how accounting records are handled. AccountingRecords keeps the newest 201
 * records but numbers them from the first one ever appended. classifyUct turns a PBX answer into
 * New, Repeat, StoreAgain or None by comparing its text with the last record kept. StoreUct sets
 * or clears TData's UctStoreFailed flag, and that flag decides whether UctMsgBuild asks for the
 * same record again or for the next one. CallAccounting resumes from the file's last record and
 * reports when storing starts to fail and when it works again.
 */
#include "data/accounting.h"

#include <gtest/gtest.h>

#include <vector>

#include "data/accounting_file.h"
#include "data/call_accounting.h"
#include "data/codecs.h"
#include "data/tdata.h"

namespace norva {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = UctAnswer::Kind;

// Every appendRecord call is logged in attempts, whatever the outcome. Only when fails is false do
// the bytes reach lines and count as stored. lastRecord returns the newest stored line, so tests
// can seed what a previous run left behind.
class FakeAccountingFile : public AccountingFile {
 public:
  bool fails = false;
  std::vector<std::string> attempts;
  std::vector<std::string> lines;  // what reached the "disk"
  std::string lastPath;

  bool appendRecord(const std::string& path, const std::string& bytes) override {
    lastPath = path;
    attempts.push_back(bytes);
    if (fails) return false;
    lines.push_back(bytes);
    return true;
  }
  std::string lastRecord(const std::string&) override { return lines.empty() ? "" : lines.back(); }
};

// Record n holds the text "r" followed by n, so each held text shows its absolute number.
AccountingRecords holding(int count) {
  AccountingRecords r;
  for (int i = 0; i < count; ++i) r.append("r" + std::to_string(i));
  return r;
}

TEST(AccountingRecords, EmptyAtStart) {
  AccountingRecords r;
  EXPECT_EQ(r.AccountingDropped(), 0u);
  EXPECT_EQ(r.AccountingTotal(), 0u);
  EXPECT_EQ(r.record(0), nullptr);
  EXPECT_FALSE(r.servedNumber(0).has_value());
}

// After 201 appends the ring is full. The 202nd append drops the oldest record: the total becomes
// 202, dropped becomes 1, and numbers 1 to 201 stay readable. After 1000 appends, dropped is 1000
// - 201 = 799 and the held numbers are 799 to 999.
TEST(AccountingRecords, HoldsAtMost201AndNumbersAbsolutely) {
  AccountingRecords r = holding(201);
  EXPECT_EQ(r.size(), 201u);
  EXPECT_EQ(r.AccountingDropped(), 0u);
  ASSERT_NE(r.record(0), nullptr);
  EXPECT_EQ(*r.record(0), "r0");

  r.append("r201");
  EXPECT_EQ(r.size(), 201u);
  EXPECT_EQ(r.AccountingDropped(), 1u);
  EXPECT_EQ(r.AccountingTotal(), 202u);
  EXPECT_EQ(r.record(0), nullptr);  // lost to slow readers
  EXPECT_EQ(*r.record(1), "r1");
  EXPECT_EQ(*r.record(201), "r201");
  EXPECT_EQ(r.record(202), nullptr);

  for (int i = 202; i < 1000; ++i) r.append("r" + std::to_string(i));
  EXPECT_EQ(r.size(), 201u);
  EXPECT_EQ(r.AccountingDropped(), 799u);
  EXPECT_EQ(*r.record(799), "r799");
  EXPECT_EQ(*r.record(999), "r999");
}

TEST(AccountingRecords, FeedServesTheOldestHeldToSlowReaders) {
  const AccountingRecords r = holding(250);  // holds 49 to 249
  const struct {
    std::uint32_t cursor;
    std::optional<std::uint32_t> served;
  } cases[] = {{0, 49}, {48, 49}, {49, 49}, {100, 100}, {249, 249}, {250, {}}, {4000, {}}};
  // 250 appends minus 201 held gives 49 dropped, so the oldest held record is number 49. A cursor
  // below 49 is served 49. A cursor inside the held range is served itself. A cursor at or past
  // the total of 250 gets nothing.
  for (const auto& c : cases) EXPECT_EQ(r.servedNumber(c.cursor), c.served) << c.cursor;
}

// One call to classifyUct: the answer payload, the last record kept, and whether the previous
// store failed, with the kind and text expected back.
struct ClassifyCase {
  Bytes payload;
  std::string last;
  bool storeFailed;
  Kind kind;
  std::string text;
};

// The first payload byte is skipped, and the text runs from the second byte up to a zero byte or
// the end. Empty text is None. Text equal to last is Repeat, or StoreAgain if the last store
// failed. Any other text is New, even after a failed store. Bytes above 0x7F are kept unchanged.
TEST(ClassifyUct, Cases) {
  const ClassifyCase cases[] = {
      {{0}, "", false, Kind::None, ""},
      {{}, "", false, Kind::None, ""},
      {{0, 0, 'A'}, "", false, Kind::None, ""},  // text ends at the zero byte
      {{0, 'A', 'B', 0, 'C'}, "", false, Kind::New, "AB"},
      {{3, 'A', 'B'}, "", false, Kind::New, "AB"},  // the status is not looked at
      {{0, 'A', 'B'}, "AB", false, Kind::Repeat, "AB"},
      {{0, 'A', 'B'}, "AB", true, Kind::StoreAgain, "AB"},
      {{0, 'A', 'C'}, "AB", true, Kind::New, "AC"},
      {{0, 'A'}, "AB", false, Kind::New, "A"},
      {{0, 0xE8, 0x9A}, "", false, Kind::New, "\xE8\x9A"},
  };
  for (const auto& c : cases) {
    const UctAnswer a =
        classifyUct(c.payload.data(), static_cast<int>(c.payload.size()), c.last, c.storeFailed);
    EXPECT_EQ(a.kind, c.kind) << c.text;
    EXPECT_EQ(a.text, c.text) << static_cast<int>(c.kind);
  }
}

// The status byte plus 399 'x' bytes would give 399 characters of text, but only 255 are kept.
TEST(ClassifyUct, ARecordIsCutTo255Bytes) {
  Bytes payload(400, 'x');
  payload[0] = 0;
  const UctAnswer a = classifyUct(payload.data(), 400, "", false);
  EXPECT_EQ(a.text, std::string(255, 'x'));
  // The cut form is what is kept as the last record, so the repeat is recognised.
  EXPECT_EQ(classifyUct(payload.data(), 400, a.text, false).kind, Kind::Repeat);
}

// The failing call still reaches attempts but not lines. The next successful call clears the flag
// and appends the one record.
TEST(StoreUct, SetsAndClearsTheFailedFlag) {
  TData data;
  FakeAccountingFile file;
  file.fails = true;
  EXPECT_FALSE(StoreUct(data, file, "DATA.NEW", "rec"));
  EXPECT_TRUE(data.UctStoreFailed);
  file.fails = false;
  EXPECT_TRUE(StoreUct(data, file, "DATA.NEW", "rec"));
  EXPECT_FALSE(data.UctStoreFailed);
  EXPECT_EQ(file.lastPath, "DATA.NEW");
  EXPECT_EQ(file.lines, (std::vector<std::string>{"rec"}));
}

// The agent's accounting steps as it takes them, with a store that fails once.
TEST(StoreUct, ARecordWhoseStoreFailedIsStoredOnItsRepeatAndHeldOnce) {
  TData data;
  FakeAccountingFile file;
  AccountingRecords records;
  std::string last;
  PayloadBuffer out{};
  // This lambda follows the agent. A New answer updates last, is stored and is appended to
  // records. A StoreAgain answer is only stored, so records keeps c1 once.
  const auto answer = [&](const Bytes& payload) {
    const UctAnswer a =
        classifyUct(payload.data(), static_cast<int>(payload.size()), last, data.UctStoreFailed);
    if (a.kind == Kind::New) {
      last = a.text;
      StoreUct(data, file, "f", a.text);
      records.append(a.text);
    } else if (a.kind == Kind::StoreAgain) {
      StoreUct(data, file, "f", a.text);
    }
    return a.kind;
  };

  file.fails = true;
  EXPECT_EQ(answer({0, 'c', '1'}), Kind::New);
  // While UctStoreFailed is set, the request built is the single byte 5, which asks for the same
  // record again. After a successful store it becomes 4, which asks for the next one.
  ASSERT_EQ(UctMsgBuild(data, out), 1);
  EXPECT_EQ(out[0], 5);                                // read it again
  EXPECT_EQ(answer({0, 'c', '1'}), Kind::StoreAgain);  // still failing
  file.fails = false;
  EXPECT_EQ(answer({0, 'c', '1'}), Kind::StoreAgain);
  UctMsgBuild(data, out);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(answer({0, 'c', '1'}), Kind::Repeat);
  EXPECT_EQ(answer({0, 'c', '2'}), Kind::New);

  // There are four store attempts: the failed New, the failed StoreAgain, the successful
  // StoreAgain, and New c2. Only the last two reached lines.
  EXPECT_EQ(file.attempts.size(), 4u);
  EXPECT_EQ(file.lines, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(records.AccountingTotal(), 2u);
  EXPECT_EQ(*records.record(0), "c1");
}

// A run that follows another: the file's last record is what the PBX's
// "last one again" is compared with.
TEST(CallAccounting, TheFirstRequestOfARunReadsTheLastRecordAgainAndStoresItOnlyIfNew) {
  // resume takes the file's last record as the comparison text, so the run's first request is 5.
  // An answer equal to that record is Repeat. Any other non-empty text is New. An answer with no
  // text is None. Whichever it is, the next request is 4.
  const struct {
    std::vector<std::string> file;
    Bytes answer;
    Kind kind;
  } cases[] = {
      {{"c1", "c2"}, {0, 'c', '2'}, Kind::Repeat},  // stored by the last run
      {{"c1"}, {0, 'c', '2'}, Kind::New},           // handed out, never stored
      {{}, {0, 'c', '2'}, Kind::New},
      {{"c1"}, {0}, Kind::None},
  };
  for (const auto& c : cases) {
    TData data;
    FakeAccountingFile file;
    file.lines = c.file;
    CallAccounting accounting(file);
    accounting.resume(data, "f");
    PayloadBuffer out{};
    ASSERT_EQ(UctMsgBuild(data, out), 1);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(accounting.take(data, c.answer.data(), static_cast<int>(c.answer.size())).kind,
              c.kind)
        << c.file.size();
    UctMsgBuild(data, out);
    EXPECT_EQ(out[0], 4) << "then the next record";
  }
}

TEST(CallAccounting, StoringTellsWhenItBeginsToFailAndWhenItWorksAgain) {
  using Storing = CallAccounting::Storing;
  TData data;
  FakeAccountingFile file;
  CallAccounting accounting(file);
  const bool fails[] = {false, true, true, false, false, true};
  const Storing told[] = {Storing::Unchanged, Storing::Failing,   Storing::Unchanged,
                          Storing::Working,   Storing::Unchanged, Storing::Failing};
  // store reports Failing only on the change from working to failing and Working only on the
  // change back. Otherwise it reports Unchanged, including the very first success.
  for (std::size_t i = 0; i < std::size(fails); ++i) {
    file.fails = fails[i];
    EXPECT_EQ(accounting.store(data, "f", "r"), told[i]) << i;
  }
}

}  // namespace
}  // namespace norva
