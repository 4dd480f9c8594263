#pragma once

#include <deque>
#include <string>
#include <vector>

namespace norva {

class Clock;

// Watches the log model; the desktop window and the standard-error mirror
// are observers. Every callback has a do-nothing default.
class LogObserver {
 public:
  virtual ~LogObserver() = default;
  virtual void onStatus(const std::string& /*text*/) {}
  virtual void onLineAppended(const std::string& /*line*/) {}
  virtual void onFirstLineRemoved() {}
  virtual void onSelectionChanged(int /*index*/) {}
  virtual void onCleared() {}
};

// The status bar and the log list of the agent, as a model: at most
// kMaxLines time-stamped lines, and a selection that follows the newest line
// unless the operator has selected another one.
class EventLog {
 public:
  static constexpr std::size_t kMaxLines = 500;

  explicit EventLog(const Clock& clock);

  void writeLog(const std::string& tag, const std::string& text);
  void showStatus(const std::string& tag, const std::string& text);
  // Some events set the status bar text directly.
  void setStatusText(std::string text);
  // Under a hold: the place of the next note, and a line put at such a place
  // afterwards, before what was noted since. Without a hold the line is
  // written as writeLog would.
  std::size_t notePlace() const { return noted_.size(); }
  void writeLogAt(std::size_t place, const std::string& tag, const std::string& text);

  // While a Hold lives, lines and status texts are only noted; the last
  // Hold to end stamps them and hands them on, in the order written. The
  // agent holds the log while it handles a client's request or the PBX's
  // answer, so that the bytes leave before their log lines cost anything.
  class Hold {
   public:
    explicit Hold(EventLog& log) : log_(log) { ++log_.holds_; }
    ~Hold() {
      if (--log_.holds_ == 0) log_.release();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    EventLog& log_;
  };

  // The operator selects a line (-1: none).
  void select(int index);
  void clear();

  const std::deque<std::string>& lines() const { return lines_; }
  int selected() const { return selected_; }
  const std::string& status() const { return status_; }

  void addObserver(LogObserver* observer);
  void removeObserver(LogObserver* observer);

 private:
  struct Noted {
    enum Kind { Line, Status, StatusText } kind;
    std::string tag;
    std::string text;
  };

  // "hh:mm:ss.t", the tenths of the second as one digit.
  void appendTimeStamp(std::string& out) const;
  void setSelected(int index);
  void notifyStatus();
  void appendLine(const std::string& tag, const std::string& text);
  void release();

  const Clock& clock_;
  std::deque<std::string> lines_;
  int selected_ = -1;
  std::string status_;
  std::vector<LogObserver*> observers_;
  int holds_ = 0;
  std::vector<Noted> noted_;
};

}  // namespace norva
