#pragma once

#include <cstdio>
#include <string>

#include "core/cp1250.h"
#include "core/event_log.h"

namespace norva {

// In service mode the journal keeps the traffic log: every line that reaches
// the log list goes to standard error as one UTF-8 line.
class StderrLogMirror : public LogObserver {
 public:
  // With `journalPriorities` (standard error is the journal's stream) each
  // failure line ("!Err", and "XAPI Error") carries the prefix "<3>", which
  // the journal reads as priority err; every other line stays at the
  // stream's info.
  StderrLogMirror(std::FILE* out, bool journalPriorities)
      : out_(out), priorities_(journalPriorities) {}

  void onLineAppended(const std::string& line) override {
    const std::string text = mirrorLine(line, priorities_);
    std::fwrite(text.data(), 1, text.size(), out_);
  }

  // A line break inside a text (a CR LF pair, or either alone) is written as
  // a space: one log line is one line, and so one journal entry.
  static std::string mirrorLine(const std::string& line, bool journalPriorities) {
    std::string flat;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') continue;
      flat += line[i] == '\r' || line[i] == '\n' ? ' ' : line[i];
    }
    // A line is "hh:mm:ss.t", two spaces, the tag, a space, the text. The
    // CTI library's failure to load has a tag of its own.
    const bool failure =
        flat.size() > 10 && (flat.compare(10, 7, "  !Err ") == 0 ||
                             flat.compare(10, std::string::npos, "  XAPI Error") == 0);
    return (journalPriorities && failure ? "<3>" : "") + cp1250ToUtf8(flat) + "\n";
  }

 private:
  std::FILE* out_;
  bool priorities_;
};

}  // namespace norva
