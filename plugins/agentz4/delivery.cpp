/*
 * Delivers spooled messages through a Transport. SpoolDelivery::runOnce keeps two back-offs: a
 * server-wide one (failures_, nextAttemptMs_) that ends the whole pass on Retry, and a per-message
 * one in waiting_ for RetryMessage. Both back-offs use pauseAfter. A problem string is reported
 * only when it changes, and its end once. DeliveryThread calls runOnce, then sleeps on a condition
 * variable until the returned time, a wake() or stop().
 */
#include "delivery.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "mime.h"

namespace agentz4 {

namespace {

// Wall-clock time is the default WallClock and is used only for message age, where it is compared
// with Spool::takenMs. Pauses use the steady time passed to runOnce.
std::int64_t systemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// How a report names a message.
std::string describe(const SpoolEntry& e, const std::string& address) {
  return "Mail to " + (address.empty() ? e.recipient : address) +
         (e.subject.empty() ? "" : " (" + e.subject + ")");
}

}  // namespace

SpoolDelivery::SpoolDelivery(Spool& spool, const LibraryConfig& config, Transport& transport,
                             Report report, WallClock wallClock)
    : spool_(spool),
      config_(config),
      transport_(transport),
      report_(std::move(report)),
      wallClock_(wallClock ? std::move(wallClock) : WallClock(systemMs)) {}

// The pause doubles from RetryFirst after each failure past the first and is capped at RetryMax.
// With 5 s and 300 s, failures 1 to 7 give 5, 10, 20, 40, 80, 160 and 300 s. The loop also stops
// at the cap, so large counts cannot overflow.
std::int64_t SpoolDelivery::pauseAfter(int failures) const {
  const std::int64_t first = static_cast<std::int64_t>(config_.smtp.retryFirstSeconds) * 1000;
  const std::int64_t longest = static_cast<std::int64_t>(config_.smtp.retryMaxSeconds) * 1000;
  std::int64_t pause = first;
  for (int i = 1; i < failures && pause < longest; ++i) pause *= 2;
  return std::min(pause, longest);
}

// The message's own pause is also dropped, so waiting_ no longer holds it.
void SpoolDelivery::moveToFailed(const std::string& name, const std::string& what,
                                 const std::string& reason) {
  spool_.fail(name, reason);
  waiting_.erase(name);
  report_(ReportKind::Failure, what + " not delivered, moved to failed/: " + reason);
}

// Called whenever the server answered. Recovery is reported only if a server problem had been
// reported.
void SpoolDelivery::serverWorks() {
  failures_ = 0;
  if (serverProblem_.empty()) return;
  serverProblem_.clear();
  serverReason_.clear();
  report_(ReportKind::Mended, "Mail delivery works again");
}

std::int64_t SpoolDelivery::runOnce(std::int64_t nowMs, const std::atomic<bool>& stop) {
  // While the server pause runs, nothing is read, and the same end time is returned so the thread
  // sleeps again.
  if (failures_ > 0 && nowMs < nextAttemptMs_) return nextAttemptMs_;
  const std::vector<std::string> names = spool_.waiting();
  // Pauses of messages that have left the spool meanwhile are forgotten.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    // binary_search relies on waiting() returning the names sorted.
    it = std::binary_search(names.begin(), names.end(), it->first) ? std::next(it)
                                                                   : waiting_.erase(it);
  }
  // Five days gives 432,000,000 ms, computed in 64 bits so a large day count cannot overflow int.
  const std::int64_t maxAgeMs = static_cast<std::int64_t>(config_.smtp.maxAgeDays) * 86'400'000;
  std::int64_t next = -1;
  // `next` stays -1 unless some message waits on its own pause; then it holds the earliest end.
  const auto comeBackAt = [&next](std::int64_t ms) { next = next < 0 ? ms : std::min(next, ms); };
  for (const std::string& name : names) {
    if (stop) return nowMs;
    SpoolEntry e;
    if (!spool_.read(name, e)) {
      moveToFailed(name, "Spool file " + name, "unreadable spool file");
      continue;
    }
    std::string reason;
    const std::string to = routeOf(e, config_.routes, reason);
    const std::string what = describe(e, to);
    if (to.empty()) {
      moveToFailed(name, what, reason);
      continue;
    }
    const auto known = waiting_.find(name);
    const std::int64_t taken = Spool::takenMs(name);
    // A name with no readable time (takenMs below 0) never ages out. The reason given is the
    // message's own last failure, or else the server's last one.
    if (taken >= 0 && wallClock_() - taken > maxAgeMs) {
      const std::string last = known != waiting_.end() ? known->second.reason : serverReason_;
      moveToFailed(name, what,
                   "not delivered within " + std::to_string(config_.smtp.maxAgeDays) + " days" +
                       (last.empty() ? "" : " (" + last + ")"));
      continue;
    }
    if (known != waiting_.end() && nowMs < known->second.nextMs) {
      comeBackAt(known->second.nextMs);
      continue;
    }
    // The name without its last four characters becomes the Message-ID's local part.
    const std::string id = name.substr(0, name.size() - 4) + "@agentz4";
    const std::string message = buildMessage(e, config_.smtp.from, to, id, std::time(nullptr));
    Transport::Failure failure;
    const Transport::Result result = transport_.send(config_.smtp.from, to, message, stop, failure);
    // A stop during send also gives Retry and must not count as a failure. Otherwise the pass ends
    // without touching the per-message pauses.
    if (result == Transport::Result::Retry) {
      if (stop) return nowMs;
      ++failures_;
      nextAttemptMs_ = nowMs + pauseAfter(failures_);
      if (failure.problem != serverProblem_) {
        serverProblem_ = failure.problem;
        report_(ReportKind::Failure, failure.reason);
      }
      serverReason_ = failure.reason;
      return nextAttemptMs_;
    }
    // The server took the attempt this far: whatever was wrong with it is over.
    serverWorks();
    switch (result) {
      case Transport::Result::Sent:
        spool_.remove(name);
        // "Delivered" is reported only for a message that had waited, to close its earlier failure
        // report.
        if (known != waiting_.end()) {
          waiting_.erase(known);
          report_(ReportKind::Mended, what + " delivered");
        }
        break;
      case Transport::Result::Reject:
        moveToFailed(name, what, failure.reason);
        break;
      // RetryMessage: a repeated problem string for the same message is not reported again.
      default: {
        Waiting& w = waiting_[name];
        ++w.failures;
        w.nextMs = nowMs + pauseAfter(w.failures);
        if (w.problem != failure.problem) {
          report_(ReportKind::Failure, what + " waits: " + failure.reason);
        }
        w.problem = failure.problem;
        w.reason = failure.reason;
        comeBackAt(w.nextMs);
        break;
      }
    }
  }
  // -1 when nothing was left waiting on its own pause.
  return next;
}

DeliveryThread::DeliveryThread(SpoolDelivery& delivery) : delivery_(delivery) {}

DeliveryThread::~DeliveryThread() { stop(); }

// stop() joins the thread, so start() can run again afterwards; stop_ is reset before the new
// thread reads it.
void DeliveryThread::start() {
  if (thread_.joinable()) return;
  stop_ = false;
  wake_ = true;
  thread_ = std::thread([this] { loop(); });
}

// wake_ is set under the mutex, so a notify cannot slip between the loop's check and its wait.
void DeliveryThread::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = true;
  }
  cv_.notify_one();
}

// runOnce and a running send read the same stop_, so they return early.
void DeliveryThread::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DeliveryThread::loop() {
  using Clock = std::chrono::steady_clock;
  const auto nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  };
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // wake_ is cleared before the pass, so a wake() during runOnce makes the next wait return at
    // once and run another pass.
    wake_ = false;
    lock.unlock();
    // The lock is released during runOnce, so wake() and stop() do not block behind a send.
    const std::int64_t next = delivery_.runOnce(nowMs(), stop_);
    lock.lock();
    const auto ready = [this] { return stop_.load() || wake_; };
    if (next < 0) {
      cv_.wait(lock, ready);
    } else {
      // `next` uses the same steady scale as nowMs, so it converts straight to a time point; a
      // time already past returns at once.
      cv_.wait_until(lock, Clock::time_point(std::chrono::milliseconds(next)), ready);
    }
  }
}

}  // namespace agentz4
