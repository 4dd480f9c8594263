#pragma once

#include "platform/system_log.h"

namespace norva {

// The system log under the identity "NorvaAgent"; texts arrive in Windows-1250.
class SyslogSystemLog : public SystemLog {
 public:
  SyslogSystemLog();
  ~SyslogSystemLog() override;
  void logEvent(Kind kind, const std::string& text) override;
};

// The agent's entries while its failure lines reach the journal at priority
// err on their own (standard error is the journal's stream): the system-log
// copy of a failure goes at notice, so that `journalctl -p err` lists each
// failure once. Writes through the log a SyslogSystemLog opened.
class JournalCopySystemLog : public SystemLog {
 public:
  void logEvent(Kind kind, const std::string& text) override;
};

}  // namespace norva
