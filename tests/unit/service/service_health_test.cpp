// The status line and the watchdog of a running service, on virtual time.
#include "service/service_health.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/service_entry.h"
#include "support/virtual_time.h"

namespace norva {
namespace {

// A refused message is still recorded, so `heard` counts every offer and not only the ones the
// manager took.
struct Manager : StatusChannel {
  bool available() const override { return true; }
  bool send(const std::string& message) override {
    heard.push_back(message);
    return !refuse;
  }
  std::vector<std::string> heard;
  bool refuse = false;
  int count(const std::string& m) const {
    return static_cast<int>(std::count(heard.begin(), heard.end(), m));
  }
};

struct Health : ::testing::Test {
  // Replaces any earlier ServiceHealth. The lambda returns the fixture's `link` on each call, so a
  // test changes the link by assigning its fields.
  ServiceHealth& make(std::int64_t watchdogUsec) {
    health = std::make_unique<ServiceHealth>(
        manager, scheduler, [this] { return link; }, watchdogUsec);
    return *health;
  }
  test::VirtualClock clock;
  test::VirtualScheduler scheduler{clock};
  Manager manager;
  // The fields are, in order, port open, port retrying, link lost and the port's description.
  ServiceHealth::Link link{true, false, false, "COM2:19200,N,8,1"};
  std::unique_ptr<ServiceHealth> health;
};

// A missing port outranks a lost link, and a closed port that is not being retried is reported as
// closed.
TEST(ServiceHealthText, TheStatusLineSaysWhatIsWrongWithTheLink) {
  struct Case {
    ServiceHealth::Link link;
    const char* text;
  } cases[] = {
      {{true, false, false, "COM2:19200,N,8,1"}, "Running"},
      {{true, false, true, "COM2:19200,N,8,1"}, "Running, link to the PBX lost"},
      {{false, true, false, "COM2:19200,N,8,1"},
       "Running, serial port COM2:19200,N,8,1 missing (tried again every 3 s)"},
      // A missing port is the reason, not the link that cannot answer through it.
      {{false, true, true, "COM2:19200,N,8,1"},
       "Running, serial port COM2:19200,N,8,1 missing (tried again every 3 s)"},
      {{false, false, false, "COM\xe8:9600,N,8,1"},
       "Running, serial port COM\xc4\x8d:9600,N,8,1 closed"},  // UTF-8 for the manager
  };
  for (const Case& c : cases) EXPECT_EQ(ServiceHealth::statusText(c.link), c.text);
}

TEST_F(Health, ReportsEachChangeOfTheLinkOnceAndNothingWhileItStays) {
  // A watchdog time of 0 means no watchdog messages are sent.
  ServiceHealth& h = make(0);
  h.start();
  EXPECT_TRUE(manager.heard.empty());  // the running report already said "Running"
  link.portOpen = false;
  link.portRetrying = true;
  // Five checks with the link unchanged, yet exactly one message is expected for this state.
  scheduler.runFor(ServiceHealth::kCheckMs * 5);
  link.portOpen = true;
  link.portRetrying = false;
  link.linkLost = true;
  scheduler.runFor(ServiceHealth::kCheckMs * 5);
  link.linkLost = false;
  scheduler.runFor(ServiceHealth::kCheckMs * 5);
  const std::vector<std::string> expected = {
      "STATUS=Running, serial port COM2:19200,N,8,1 missing (tried again every 3 s)",
      "STATUS=Running, link to the PBX lost",
      "STATUS=Running",
  };
  EXPECT_EQ(manager.heard, expected);

  // Stopped (before the stop-pending report): nothing more is said.
  h.stop();
  // This change comes after stop, so the heard list must stay as it was.
  link.linkLost = true;
  scheduler.runFor(ServiceHealth::kCheckMs * 5);
  EXPECT_EQ(manager.heard, expected);
}

TEST_F(Health, AStatusTheManagerDidNotTakeIsOfferedAgain) {
  ServiceHealth& h = make(0);
  // The link is lost before start, so the first status to report differs from the plain "Running".
  link.linkLost = true;
  manager.refuse = true;
  h.start();
  scheduler.runFor(ServiceHealth::kCheckMs);
  manager.refuse = false;
  scheduler.runFor(ServiceHealth::kCheckMs * 3);
  // Three offers are expected: the ones refused while `refuse` was set, then the first one taken.
  // An unchanged status that was taken is not sent again in the checks that remain.
  EXPECT_EQ(manager.count("STATUS=Running, link to the PBX lost"), 3);
}

TEST_F(Health, TheWatchdogIsFedAtHalfItsTimeOutFromTheStartAndOnlyWhenAsked) {
  make(0).start();
  // With no watchdog time, 60 s of checks send no "WATCHDOG=1".
  scheduler.runFor(60000);
  EXPECT_EQ(manager.count("WATCHDOG=1"), 0);

  manager.heard.clear();
  // Feeds come at 0, 5000, 10000 ms and so on: 1 at start, a 2nd at 5000 ms, and 10 more in the
  // next 50000 ms, giving 12.
  ServiceHealth& h = make(10'000'000);  // 10 s
  h.start();
  EXPECT_EQ(manager.count("WATCHDOG=1"), 1);
  scheduler.runFor(4999);
  EXPECT_EQ(manager.count("WATCHDOG=1"), 1);
  scheduler.runFor(1);
  EXPECT_EQ(manager.count("WATCHDOG=1"), 2);
  scheduler.runFor(50000);
  EXPECT_EQ(manager.count("WATCHDOG=1"), 12);
  // After stop no more feeds come.
  h.stop();
  scheduler.runFor(50000);
  EXPECT_EQ(manager.count("WATCHDOG=1"), 12);
}

}  // namespace
}  // namespace norva
