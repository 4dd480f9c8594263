/*
 * Provides test doubles for the desktop and the system log. RecordingUi appends a short tagged
 * string to `events` for each request, in call order, and keeps each message together with its
 * answer callback. It reports the window as minimized from a minimize until the next show.
 * RecordingSystemLog keeps each entry, prefixed by its kind.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/system_log.h"
#include "platform/ui_sink.h"

namespace norva::test {

// A desktop that records what the agent asked of it.
class RecordingUi : public UiSink {
 public:
  struct Message {
    MessageIcon icon;
    MessageButtons buttons;
    std::string caption;
    std::string text;
    // Stored and never called here; a test can answer the message later by invoking it with the
    // wanted result.
    std::function<void(MessageResult)> onAnswer;
  };

  void showMessage(MessageIcon icon, MessageButtons buttons, const std::string& caption,
                   const std::string& text, std::function<void(MessageResult)> onAnswer) override {
    events.push_back("message:" + text);
    messages.push_back(Message{icon, buttons, caption, text, std::move(onAnswer)});
  }
  bool setTrayIcon(int operation) override {
    events.push_back("tray:" + std::to_string(operation));
    // A test sets `trayAvailable` to false to make every tray operation report failure.
    return trayAvailable;
  }
  void showWindow() override {
    events.push_back("show");
    minimized = false;
  }
  // Leaves `minimized` as it was, unlike show and minimize.
  void hideWindow() override { events.push_back("hide"); }
  void minimizeWindow() override {
    events.push_back("minimize");
    minimized = true;
  }
  bool windowMinimized() const override { return minimized; }
  void updateBaudMenu(int baud) override { events.push_back("baud:" + std::to_string(baud)); }
  void closeMainWindow() override { events.push_back("close"); }
  void setPollMenuCaption(const std::string& caption) override { pollCaption = caption; }
  void translateWindow(TNLS&) override { events.push_back("translate"); }

  bool trayAvailable = true;
  bool minimized = false;
  std::vector<std::string> events;
  std::vector<Message> messages;
  std::string pollCaption;
};

class RecordingSystemLog : public SystemLog {
 public:
  void logEvent(Kind kind, const std::string& text) override {
    // Every kind other than Error is recorded with the "I:" prefix.
    entries.push_back((kind == Kind::Error ? "E:" : "I:") + text);
  }
  std::vector<std::string> entries;
};

}  // namespace norva::test
