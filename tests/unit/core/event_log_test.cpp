/*
 * Checks EventLog: a list of time-stamped lines, with a status text and a selection that observers
 * follow. A VirtualClock sets the time of day that lines are stamped with. The tests cover the
 * stamp format, the 500-line cap, and how the selection moves as old lines drop out. They also
 * cover the notifications observers receive, and Hold, which queues whatever is written until the
 * outermost hold ends.
 */
#include "core/event_log.h"

#include <gtest/gtest.h>

#include "support/virtual_time.h"

namespace norva {
namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void fill(int n) {
    for (int i = 0; i < n; ++i) log.writeLog("<LOC", "line " + std::to_string(i));
  }
  test::VirtualClock clock;
  // Declared after clock, so clock is constructed before EventLog receives it.
  EventLog log{clock};
};

// Milliseconds are cut to tenths, never rounded: 999 gives .9 and 50 gives .0, so a stamp never
// rolls into the next second.
TEST_F(EventLogTest, LineFormatAndTenths) {
  const struct {
    int h, m, s, ms;
    const char* stamp;
  } cases[] = {
      {0, 0, 0, 0, "00:00:00.0"},
      {9, 5, 3, 999, "09:05:03.9"},
      {9, 5, 4, 50, "09:05:04.0"},
      {14, 3, 27, 480, "14:03:27.4"},
      {23, 59, 59, 100, "23:59:59.1"},
  };
  for (const auto& c : cases) {
    clock.setTimeOfDay(c.h, c.m, c.s, c.ms);
    log.writeLog("<LOC", "T");
    EXPECT_EQ(log.lines().back(), std::string(c.stamp) + "  <LOC T");
  }
  // The status shows the last text written, with five spaces after the tag here, while a list line
  // has one space after a two-space stamp.
  EXPECT_EQ(log.status(), "<LOC     T");
}

TEST_F(EventLogTest, ShowStatusLeavesTheList) {
  log.showStatus("!Err", "oops");
  EXPECT_EQ(log.status(), "!Err     oops");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EventLogTest, AnEmptyTextLeavesTheTagAlone) {
  clock.setTimeOfDay(1, 2, 3, 0);
  log.writeLog("-OK-", "");
  // An empty text still leaves the single space after the tag.
  EXPECT_EQ(log.lines().back(), "01:02:03.0  -OK- ");
}

TEST_F(EventLogTest, FollowsTheEndAndCapsAt500) {
  fill(501);
  ASSERT_EQ(log.lines().size(), 500u);
  EXPECT_EQ(log.lines().front().substr(12), "<LOC line 1");
  EXPECT_EQ(log.selected(), 499);
  EXPECT_EQ(log.lines()[static_cast<std::size_t>(log.selected())].substr(12), "<LOC line 500");
}

TEST_F(EventLogTest, SelectionInTheMiddleStaysOnItsLineUntilRemoved) {
  fill(10);
  log.select(4);
  fill(5);
  EXPECT_EQ(log.selected(), 4);  // not following: appending does not move it
  fill(485);                     // exactly full
  ASSERT_EQ(log.lines().size(), 500u);
  EXPECT_EQ(log.selected(), 4);
  fill(3);
  EXPECT_EQ(log.selected(), 1);
  EXPECT_EQ(log.lines()[1].substr(12), "<LOC line 4");
  fill(2);
  EXPECT_EQ(log.selected(), -1);  // its line went out of the list
  fill(1);
  EXPECT_EQ(log.selected(), -1);
}

// Selecting index 0 does not follow, but selecting 3, the last of four lines, does, so the next
// line moves the selection to 4.
TEST_F(EventLogTest, SelectingTheLastLineResumesFollowing) {
  fill(3);
  log.select(0);
  fill(1);
  EXPECT_EQ(log.selected(), 0);
  log.select(3);
  fill(1);
  EXPECT_EQ(log.selected(), 4);
}

// Every callback is recorded as text, so one vector comparison checks both content and order.
struct Recorder : LogObserver {
  std::vector<std::string> seen;
  void onStatus(const std::string& t) override { seen.push_back("status:" + t); }
  void onLineAppended(const std::string& l) override { seen.push_back("add:" + l); }
  void onFirstLineRemoved() override { seen.push_back("drop"); }
  void onSelectionChanged(int i) override { seen.push_back("sel:" + std::to_string(i)); }
  void onCleared() override { seen.push_back("clear"); }
};

// Each following append reports its selection, here sel:0. The line b written after removeObserver
// adds nothing to seen.
TEST_F(EventLogTest, ObserversSeeEveryChange) {
  Recorder r;
  clock.setTimeOfDay(1, 2, 3, 0);
  log.addObserver(&r);
  log.writeLog("----", "a");
  log.clear();
  log.removeObserver(&r);
  log.writeLog("----", "b");
  EXPECT_EQ(r.seen, (std::vector<std::string>{"status:----     a", "add:01:02:03.0  ---- a", "sel:0",
                                              "clear"}));
}

// Held, nothing reaches the observers or the list; when the outermost hold
// ends every line and status text follows in the order written, stamped
// then. A line an observer writes on seeing one comes right after it, as it
// would without the hold.
TEST_F(EventLogTest, WhatIsWrittenWhileHeldFollowsInOrderWhenTheLastHoldEnds) {
  Recorder r;
  struct Echo : LogObserver {
    EventLog* log = nullptr;
    void onLineAppended(const std::string& l) override {
      if (l.find("<IP:") != std::string::npos) log->writeLog("-OK-", "echo");
    }
  } echo;
  echo.log = &log;
  log.addObserver(&r);
  log.addObserver(&echo);
  clock.setTimeOfDay(10, 0, 0, 0);
  {
    const EventLog::Hold outer(log);
    log.writeLog("<IP:", "Read");
    {
      const EventLog::Hold inner(log);
      log.setStatusText("OnClientWrite");
      log.showStatus(">COM", "Read");
    }
    // notePlace marks where the next held entry goes, so writeLogAt can later put "late" ahead of
    // "gone".
    const std::size_t place = log.notePlace();
    log.writeLog("!Err", "gone");
    log.writeLogAt(place, "<IP:", "late");  // made last, shown before "gone"
    EXPECT_TRUE(r.seen.empty());
    EXPECT_TRUE(log.lines().empty());
    clock.setTimeOfDay(10, 0, 0, 300);
  }
  // Only one sel follows each line and its echo, and it gives the echo's index, because the echo
  // is appended before the outer line's selection is reported.
  EXPECT_EQ(r.seen, (std::vector<std::string>{
                        "status:<IP:     Read", "add:10:00:00.3  <IP: Read",
                        "status:-OK-     echo", "add:10:00:00.3  -OK- echo", "sel:1",
                        "status:OnClientWrite", "status:>COM     Read",
                        "status:<IP:     late", "add:10:00:00.3  <IP: late",
                        "status:-OK-     echo", "add:10:00:00.3  -OK- echo", "sel:3",
                        "status:!Err     gone", "add:10:00:00.3  !Err gone", "sel:4"}));
  log.removeObserver(&echo);
  log.writeLog("----", "after");  // no hold left: at once
  // Read, echo, late, echo and gone fill indices 0–4, so the following selection lands on 5.
  EXPECT_EQ(r.seen.back(), "sel:5");
}

}  // namespace
}  // namespace norva
