/*
 * Stands in for the agent behind MailHost. Each override writes into a public field that a test
 * reads afterwards, and the two lookups answer from maps that a test fills beforehand. When a
 * number is not in a map, the lookup returns a bracketed form of it, so a test can still tell
 * which text was asked for.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/log_categories.h"
#include "messaging/mail_gateway.h"

namespace norva::test {

// The agent as the messaging code sees it, recording what it is told.
class RecordingMailHost : public MailHost {
 public:
  void writeLog(const std::string& tag, const std::string& text) override {
    lines.push_back(tag + " " + text);
  }
  void showStatus(const std::string& tag, const std::string& text) override {
    status = tag + " " + text;
  }
  std::string text(int number) override {
    const auto it = texts.find(number);
    // An unset number comes back as "<n>", for example 7 gives "<7>", so expectations need no
    // language file.
    return it == texts.end() ? "<" + std::to_string(number) + ">" : it->second;
  }
  std::string fileText(int number) override {
    // Records each number asked for, whether found or not; an unfilled one gives "[n]".
    fileTexts.push_back(number);
    const auto it = files.find(number);
    return it == files.end() ? "[" + std::to_string(number) + "]" : it->second;
  }
  const LogCategories& logSwitches() const override { return switches; }
  void sendUnfiled(const std::string& tag, const std::string& text, const std::uint8_t* payload,
                   int length) override {
    lines.push_back(tag + " " + text);
    // Copies `length` bytes from `payload`, so `length` must not exceed what the payload holds.
    unfiled.emplace_back(payload, payload + length);
  }

  std::vector<std::string> lines;
  std::string status;
  std::vector<int> fileTexts;
  std::map<int, std::string> texts;  // texts that differ from "<n>"
  std::map<int, std::string> files;  // file texts that differ from "[n]"
  LogCategories switches;
  std::vector<std::vector<std::uint8_t>> unfiled;
};

}  // namespace norva::test
