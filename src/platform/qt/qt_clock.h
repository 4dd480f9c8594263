#pragma once

#include <ctime>

#include "platform/clock.h"

namespace norva {

// The system's clocks. Every log line asks for the local time, so the
// broken-down time of the current second is kept: the time zone is looked up
// (a file read) once a second instead of once a line. Used on the agent's
// thread only.
class QtClock : public Clock {
 public:
  DateTime now() const override;
  std::int64_t monotonicMs() const override;

 private:
  mutable std::time_t second_ = -1;
  mutable DateTime local_;
};

}  // namespace norva
