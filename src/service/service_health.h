#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace norva {

class StatusChannel;
class Timer;
class TimerFactory;

// What the service manager is told while the service runs: the state of the
// link in its status line, and that the agent's loop still turns (the
// watchdog), so that a hung agent is restarted.
class ServiceHealth {
 public:
  // The link as the agent sees it.
  struct Link {
    bool portOpen = false;
    bool portRetrying = false;  // a missing device is looked for again
    bool linkLost = false;      // the PBX stopped answering
    std::string port;           // the port settings string, Windows-1250
  };
  static constexpr int kCheckMs = 1000;

  // `watchdogUsec` is the manager's time-out; 0 when it watches nothing.
  ServiceHealth(StatusChannel& channel, TimerFactory& timers, std::function<Link()> probe,
                std::int64_t watchdogUsec);
  ~ServiceHealth();

  // From the running report on; stop before the stop-pending report.
  void start();
  void stop();

  // The status line for a state of the link (UTF-8).
  static std::string statusText(const Link& link);

 private:
  void check();

  StatusChannel& channel_;
  std::function<Link()> probe_;
  std::int64_t watchdogUsec_;
  std::unique_ptr<Timer> checkTimer_;
  std::unique_ptr<Timer> watchdogTimer_;
  std::string shown_ = "Running";  // what the running report said
};

}  // namespace norva
