/*
 * Keeps the service manager told while the service runs, on two timers. The check timer runs every
 * kCheckMs and sends a STATUS line only when the probe's text differs from the last one the
 * channel accepted. The watchdog timer sends WATCHDOG=1 at half the manager's time-out. start
 * sends both at once and enables the timers; stop disables both.
 */
#include "service/service_health.h"

#include <algorithm>

#include "core/agent.h"
#include "core/cp1250.h"
#include "platform/timer.h"
#include "service/service_entry.h"

namespace norva {

ServiceHealth::ServiceHealth(StatusChannel& channel, TimerFactory& timers,
                             std::function<Link()> probe, std::int64_t watchdogUsec)
    : channel_(channel), probe_(std::move(probe)), watchdogUsec_(watchdogUsec) {
  checkTimer_ = timers.createTimer();
  checkTimer_->setInterval(kCheckMs);
  checkTimer_->setCallback([this] { check(); });
  watchdogTimer_ = timers.createTimer();
  // Twice within the time-out, so that one late tick is not a restart.
  const std::int64_t halfMs = watchdogUsec_ / 2000;
  // The clamp keeps the interval between 1 ms and what fits an int. A zero time-out still gives 1
  // ms, but start never enables this timer then.
  watchdogTimer_->setInterval(static_cast<int>(std::clamp<std::int64_t>(halfMs, 1, 1 << 30)));
  watchdogTimer_->setCallback([this] { channel_.send("WATCHDOG=1"); });
}

ServiceHealth::~ServiceHealth() = default;

void ServiceHealth::start() {
  if (watchdogUsec_ > 0) {
    channel_.send("WATCHDOG=1");
    watchdogTimer_->setEnabled(true);
  }
  // Checks at once, so that a state other than "Running" does not wait for the first tick.
  check();
  checkTimer_->setEnabled(true);
}

void ServiceHealth::stop() {
  checkTimer_->setEnabled(false);
  watchdogTimer_->setEnabled(false);
}

std::string ServiceHealth::statusText(const Link& link) {
  const std::string port = cp1250ToUtf8(link.port);
  // A device being retried is reported ahead of a plain closed port, and a closed port ahead of a
  // lost link.
  if (!link.portOpen && link.portRetrying) {
    return "Running, serial port " + port + " missing (tried again every " +
           std::to_string(Agent::kPortRetryMs / 1000) + " s)";
  }
  if (!link.portOpen) return "Running, serial port " + port + " closed";
  if (link.linkLost) return "Running, link to the PBX lost";
  return "Running";
}

void ServiceHealth::check() {
  const std::string text = statusText(probe_());
  if (text == shown_) return;
  // A status the manager did not take is offered again at the next check.
  if (channel_.send("STATUS=" + text)) shown_ = text;
}

}  // namespace norva
