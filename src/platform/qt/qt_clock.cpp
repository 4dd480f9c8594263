/*
 * Gives local time to the millisecond and a monotonic millisecond count; now() recomputes the
 * broken-down time only when the second changes.
 */
#include "platform/qt/qt_clock.h"

#include <chrono>

namespace norva {

DateTime QtClock::now() const {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != second_) {
    // A new TZ or /etc/localtime counts from the next second on.
    ::tzset();
    std::tm t{};
    ::localtime_r(&ts.tv_sec, &t);
    local_ = DateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0};
    second_ = ts.tv_sec;
  }
  DateTime result = local_;
  // From the same reading as the second, e.g. tv_nsec 123456789 gives 123.
  result.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return result;
}

std::int64_t QtClock::monotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace norva
