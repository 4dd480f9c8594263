// The system clock adapter keeps the broken-down local time of the current
// second; a change of time zone must still show from the next second on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>

#include "platform/qt/qt_clock.h"

namespace norva {
namespace {

class TimeZone {
 public:
  TimeZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  ~TimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  void set(const char* tz) { ::setenv("TZ", tz, 1); }

 private:
  std::optional<std::string> saved_;
};

// The clock's offset from UTC in minutes, read within one minute of UTC.
int offsetMinutes(const QtClock& clock) {
  for (;;) {
    const std::time_t before = std::time(nullptr);
    const DateTime local = clock.now();
    const std::time_t after = std::time(nullptr);
    if (before / 60 != after / 60) continue;
    std::tm utc{};
    ::gmtime_r(&before, &utc);
    const int minutes = (local.hour * 60 + local.minute) - (utc.tm_hour * 60 + utc.tm_min);
    return (minutes + 24 * 60) % (24 * 60);
  }
}

// Waits, reading the clock, until the second turns.
void nextSecond(const QtClock& clock) {
  const int second = clock.now().second;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (clock.now().second == second && std::chrono::steady_clock::now() < end) {
  }
}

TEST(QtClock, AChangedTimeZoneShowsFromTheNextSecond) {
  TimeZone zone;
  QtClock clock;
  zone.set("UTC0");
  nextSecond(clock);
  EXPECT_EQ(offsetMinutes(clock), 0);

  zone.set("<+0530>-5:30");
  nextSecond(clock);
  EXPECT_EQ(offsetMinutes(clock), 5 * 60 + 30) << "the old zone is kept";

  // The milliseconds are read afresh, not kept with the second.
  std::set<int> milliseconds;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) milliseconds.insert(clock.now().millisecond);
  EXPECT_GT(milliseconds.size(), 2u);
  EXPECT_GE(*milliseconds.begin(), 0);
  EXPECT_LE(*milliseconds.rbegin(), 999);
}

}  // namespace
}  // namespace norva
