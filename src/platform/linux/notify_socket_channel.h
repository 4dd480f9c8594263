#pragma once

#include <cstdint>
#include <string>

#include "service/service_entry.h"

namespace norva {

// The service manager's notify protocol, written directly: one datagram of
// "KEY=value" lines to the AF_UNIX socket named by NOTIFY_SOCKET (a path,
// or "@name" in the abstract namespace).
class NotifySocketChannel : public StatusChannel {
 public:
  // Reads NOTIFY_SOCKET once; an empty or unusable value means no manager.
  NotifySocketChannel();
  ~NotifySocketChannel() override;
  NotifySocketChannel(const NotifySocketChannel&) = delete;
  NotifySocketChannel& operator=(const NotifySocketChannel&) = delete;

  bool available() const override { return fd_ >= 0; }
  bool send(const std::string& message) override;
  // The manager's watchdog time-out (WATCHDOG_USEC, for this process when
  // WATCHDOG_PID names it); 0 when it watches nothing.
  std::int64_t watchdogUsec() const { return watchdogUsec_; }

 private:
  int fd_ = -1;
  std::int64_t watchdogUsec_ = 0;
  std::string address_;
};

}  // namespace norva
