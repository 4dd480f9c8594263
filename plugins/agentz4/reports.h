#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "messaging/agentz4_records.h"

namespace agentz4 {

// What the library has to tell the agent's log, and how the agent shows it.
enum class ReportKind : std::int32_t {
  None = kReportNone,
  Failure = kReportFailure,  // a message cannot go: an error line
  Mended = kReportMended,
  Note = kReportNote,  // worth knowing, nothing is wrong
};

using Report = std::function<void(ReportKind, const std::string&)>;

// Reports waiting for the agent: filled by the delivery thread and the
// reading calls, emptied by the agent on its own thread. Bounded: when the
// agent does not collect them, the oldest give way.
class ReportQueue {
 public:
  static constexpr std::size_t kMax = 100;

  void add(ReportKind kind, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() == kMax) queue_.pop_front();
    queue_.push_back({kind, std::move(text)});
  }
  // The oldest report, or None when there is none.
  ReportKind take(std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return ReportKind::None;
    const Entry e = std::move(queue_.front());
    queue_.pop_front();
    text = e.text;
    return e.kind;
  }

 private:
  struct Entry {
    ReportKind kind;
    std::string text;
  };
  std::mutex mutex_;
  std::deque<Entry> queue_;
};

}  // namespace agentz4
