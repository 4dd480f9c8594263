#pragma once

#include <cstdio>
#include <string>

#include "core/cp1250.h"
#include "core/event_log.h"

namespace norva {

// In service mode the journal keeps the traffic log: every line that reaches
// the log list goes to standard error as one UTF-8 line. The stream may be
// buffered, to be flushed when a turn of the event loop is over (a request
// then reaches the PBX before its log lines are written); a failure line is
// flushed at once, with everything before it.
class StderrLogMirror : public LogObserver {
 public:
  // With `journalPriorities` (standard error is the journal's stream) each
  // failure line ("!Err", and "XAPI Error") carries the prefix "<3>", which
  // the journal reads as priority err; every other line stays at the
  // stream's info.
  StderrLogMirror(std::FILE* out, bool journalPriorities)
      : out_(out), priorities_(journalPriorities) {}

  void onLineAppended(const std::string& line) override {
    // One buffer for every line: the traffic log writes several per request.
    text_.clear();
    const bool failure = appendMirrorLine(text_, line, priorities_);
    std::fwrite(text_.data(), 1, text_.size(), out_);
    if (failure) flush();
  }

  void flush() { std::fflush(out_); }

  // A line break inside a text (a CR LF pair, or either alone) is written as
  // a space: one log line is one line, and so one journal entry.
  static std::string mirrorLine(const std::string& line, bool journalPriorities) {
    std::string text;
    appendMirrorLine(text, line, journalPriorities);
    return text;
  }

 private:
  // Appends the line as it is written; true for a failure line.
  static bool appendMirrorLine(std::string& out, const std::string& line, bool journalPriorities) {
    bool breaks = false;
    bool ascii = true;
    for (const char c : line) {
      breaks = breaks || c == '\r' || c == '\n';
      ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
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
};

}  // namespace norva
