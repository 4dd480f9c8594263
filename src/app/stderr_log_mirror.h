#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/cp1250.h"
#include "core/event_log.h"
#include "platform/clock.h"
#include "platform/timer.h"

namespace norva {

// In service mode the journal keeps the traffic log: every line that reaches
// the log list goes to standard error as one UTF-8 line. The stream may be
// buffered: a failure line is flushed at once, with everything before it;
// the others are flushed when asked, or (with holdLines) when a turn of the
// event loop ends with a line older than the hold.
class StderrLogMirror : public LogObserver {
 public:
  // With `journalPriorities` (standard error is the journal's stream) each
  // failure line ("!Err", and "XAPI Error") carries the prefix "<3>", which
  // the journal reads as priority err; every other line stays at the
  // stream's info.
  StderrLogMirror(std::FILE* out, bool journalPriorities)
      : out_(out), priorities_(journalPriorities) {}

  // Each write to the journal's stream costs a system call here and wakes
  // the journal: under traffic the lines of several requests go in one
  // write, none held longer than holdMs. A crash loses at most the lines of
  // that span; failure lines are out already.
  void holdLines(const Clock& clock, TimerFactory& timers, int holdMs) {
    clock_ = &clock;
    holdMs_ = holdMs;
    holdTimer_ = timers.createTimer();
    holdTimer_->setCallback([this] { flush(); });
  }

  void onLineAppended(const std::string& line) override {
    // One buffer for every line: the traffic log writes several per request.
    text_.clear();
    const bool failure = appendMirrorLine(text_, line, priorities_);
    std::fwrite(text_.data(), 1, text_.size(), out_);
    if (failure) {
      flush();
    } else if (!held_) {
      held_ = true;
      if (clock_) heldSinceMs_ = clock_->monotonicMs();
    }
  }

  // A turn of the event loop is over: what waited long enough goes out, and
  // the rest does when its time is up, even if the loop then sleeps.
  void turnEnded() {
    if (!held_) return;
    const std::int64_t waited = clock_ ? clock_->monotonicMs() - heldSinceMs_ : holdMs_;
    if (waited >= holdMs_) {
      flush();
    } else if (!holdTimer_->enabled()) {
      holdTimer_->setInterval(static_cast<int>(holdMs_ - waited));
      holdTimer_->setEnabled(true);
    }
  }

  void flush() {
    held_ = false;
    if (holdTimer_) holdTimer_->setEnabled(false);
    std::fflush(out_);
  }

  // A line break inside a text (a CR LF pair, or either alone) is written as
  // a space: one log line is one line, and so one journal entry.
  static std::string mirrorLine(const std::string& line, bool journalPriorities) {
    std::string text;
    appendMirrorLine(text, line, journalPriorities);
    return text;
  }

 private:
  // Eight bytes at a time: every traffic line passes here.
  static bool plainAscii(const std::string& text) {
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      bits |= word;
    }
    for (; i < text.size(); ++i) bits |= static_cast<unsigned char>(text[i]);
    return (bits & 0x8080808080808080ull) == 0;
  }

  // Appends the line as it is written; true for a failure line.
  static bool appendMirrorLine(std::string& out, const std::string& line, bool journalPriorities) {
    const bool breaks = std::memchr(line.data(), '\r', line.size()) != nullptr ||
                        std::memchr(line.data(), '\n', line.size()) != nullptr;
    const bool ascii = plainAscii(line);
    std::string flattened;
    if (breaks) {
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') continue;
        flattened += line[i] == '\r' || line[i] == '\n' ? ' ' : line[i];
      }
    }
    const std::string& flat = breaks ? flattened : line;
    // A line is "hh:mm:ss.t", two spaces, the tag, a space, the text. The
    // CTI library's failure to load has a tag of its own.
    const bool failure =
        flat.size() > 10 && (flat.compare(10, 7, "  !Err ") == 0 ||
                             flat.compare(10, std::string::npos, "  XAPI Error") == 0);
    if (journalPriorities && failure) out += "<3>";
    // Plain ASCII is its own UTF-8.
    if (ascii) {
      out += flat;
    } else {
      out += cp1250ToUtf8(flat);
    }
    out += '\n';
    return failure;
  }

  std::FILE* out_;
  bool priorities_;
  std::string text_;
  const Clock* clock_ = nullptr;
  std::int64_t holdMs_ = 0;
  std::unique_ptr<Timer> holdTimer_;
  bool held_ = false;
  std::int64_t heldSinceMs_ = 0;
};

}  // namespace norva
