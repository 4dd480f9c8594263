/*
 * Models the agent's status bar and its bounded log list, and tells observers of each change.
 * While any Hold keeps holds_ above zero, writeLog, showStatus and setStatusText only queue their
 * arguments in noted_. When the last Hold ends, release replays the queue in order. appendLine
 * stamps each line, sets the status, keeps the selection on the newest line when it was there, and
 * drops the oldest line past kMaxLines while keeping the selected line selected.
 */
#include "core/event_log.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"

namespace norva {

EventLog::EventLog(const Clock& clock) : clock_(clock) {}

void EventLog::showStatus(const std::string& tag, const std::string& text) {
  if (holds_ > 0) {
    noted_.push_back({Noted::Status, tag, text});
    return;
  }
  // Built in place: every log line sets the status, and the text's storage
  // is reused from the last one.
  status_.assign(tag).append("     ").append(text);
  notifyStatus();
}

void EventLog::setStatusText(std::string text) {
  if (holds_ > 0) {
    noted_.push_back({Noted::StatusText, {}, std::move(text)});
    return;
  }
  status_ = std::move(text);
  notifyStatus();
}

void EventLog::notifyStatus() {
  for (LogObserver* o : observers_) o->onStatus(status_);
}

void EventLog::appendTimeStamp(std::string& out) const {
  const DateTime t = clock_.now();
  // Milliseconds reduce to one digit of tenths: 987 gives 9.
  const int tenths = (t.millisecond / 100) % 10;
  const auto twoDigits = [](int v) { return v >= 0 && v <= 99; };
  // Fields outside 0..99 go through snprintf instead, so a wide value still prints as digits
  // rather than as characters past '9'.
  if (!twoDigits(t.hour) || !twoDigits(t.minute) || !twoDigits(t.second) || tenths < 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%d", t.hour, t.minute, t.second, tenths);
    out += buf;
    return;
  }
  // Every line has one: this is "%02d:%02d:%02d.%d" without printf's cost.
  const char stamp[] = {static_cast<char>('0' + t.hour / 10),   static_cast<char>('0' + t.hour % 10),
                        ':',
                        static_cast<char>('0' + t.minute / 10), static_cast<char>('0' + t.minute % 10),
                        ':',
                        static_cast<char>('0' + t.second / 10), static_cast<char>('0' + t.second % 10),
                        '.',
                        static_cast<char>('0' + tenths)};
  out.append(stamp, sizeof stamp);
}

void EventLog::writeLog(const std::string& tag, const std::string& text) {
  if (holds_ > 0) {
    noted_.push_back({Noted::Line, tag, text});
    return;
  }
  appendLine(tag, text);
}

void EventLog::writeLogAt(std::size_t place, const std::string& tag, const std::string& text) {
  if (holds_ == 0) return writeLog(tag, text);
  // A place beyond the queue is clamped to its end, so the line is simply appended.
  const auto at = noted_.begin() + static_cast<std::ptrdiff_t>(std::min(place, noted_.size()));
  noted_.insert(at, {Noted::Line, tag, text});
}

void EventLog::release() {
  // An observer may write again (the hold is over by then): taken out first.
  std::vector<Noted> noted;
  noted.swap(noted_);
  for (const Noted& n : noted) {
    switch (n.kind) {
      case Noted::Line:
        appendLine(n.tag, n.text);
        break;
      case Noted::Status:
        // holds_ is zero during the replay, so these calls act at once instead of queuing again.
        showStatus(n.tag, n.text);
        break;
      case Noted::StatusText:
        setStatusText(n.text);
        break;
    }
  }
  // The storage is kept for the next hold.
  noted.clear();
  // The old storage is swapped back only when nothing was queued during the replay, so later notes
  // are never overwritten.
  if (noted_.empty()) noted_.swap(noted);
}

void EventLog::appendLine(const std::string& tag, const std::string& text) {
  showStatus(tag, text);
  std::string line;
  line.reserve(10 + 2 + tag.size() + 1 + text.size());
  appendTimeStamp(line);
  line.append("  ").append(tag).append(" ").append(text);
  // This is checked before the push: an empty log with no selection counts as following, since -1
  // equals size - 1, so the first line becomes selected.
  const bool following = selected_ == static_cast<int>(lines_.size()) - 1;
  lines_.push_back(std::move(line));
  for (LogObserver* o : observers_) o->onLineAppended(lines_.back());
  if (following) setSelected(static_cast<int>(lines_.size()) - 1);
  if (lines_.size() > kMaxLines) {
    const int s = selected_;
    setSelected(-1);
    lines_.pop_front();
    for (LogObserver* o : observers_) o->onFirstLineRemoved();
    if (s - 1 >= 0) setSelected(s - 1);
  }
}

void EventLog::select(int index) {
  // An index outside the list means no selection.
  if (index < -1 || index >= static_cast<int>(lines_.size())) index = -1;
  setSelected(index);
}

void EventLog::setSelected(int index) {
  if (selected_ == index) return;
  selected_ = index;
  for (LogObserver* o : observers_) o->onSelectionChanged(selected_);
}

void EventLog::clear() {
  lines_.clear();
  // This sets the field directly, so no onSelectionChanged fires; observers learn of the reset
  // through onCleared.
  selected_ = -1;
  for (LogObserver* o : observers_) o->onCleared();
}

void EventLog::addObserver(LogObserver* observer) { observers_.push_back(observer); }

void EventLog::removeObserver(LogObserver* observer) {
  // Every registration of the observer is removed; one not registered is ignored.
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

}  // namespace norva
