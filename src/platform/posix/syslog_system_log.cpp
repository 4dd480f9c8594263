/*
 * Sends agent events to syslog, opened by SyslogSystemLog under LOG_DAEMON with the process id;
 * both classes share writeEvent and differ only in the priority an Error gets, every other kind
 * going at LOG_INFO.
 */
#include "platform/posix/syslog_system_log.h"

#include <syslog.h>

#include <cerrno>

#include "core/cp1250.h"
#include "service/service_entry.h"

namespace norva {

namespace {

void writeEvent(SystemLog::Kind kind, const std::string& text, int errorPriority) {
  const int savedError = errno;  // before anything here can change it
  // The "%s" format keeps any % in the event text from being read as a directive.
  syslog(kind == SystemLog::Kind::Error ? errorPriority : LOG_INFO, "%s",
         cp1250ToUtf8(formatEventText(kind, savedError, text)).c_str());
}

}  // namespace

SyslogSystemLog::SyslogSystemLog() { openlog("NorvaAgent", LOG_PID, LOG_DAEMON); }

SyslogSystemLog::~SyslogSystemLog() { closelog(); }

void SyslogSystemLog::logEvent(Kind kind, const std::string& text) {
  writeEvent(kind, text, LOG_ERR);
}

void JournalCopySystemLog::logEvent(Kind kind, const std::string& text) {
  writeEvent(kind, text, LOG_NOTICE);
}

}  // namespace norva
