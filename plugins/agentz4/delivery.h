#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "config.h"
#include "reports.h"
#include "spool.h"

namespace agentz4 {

// One SMTP delivery attempt.
class Transport {
 public:
  enum class Result {
    Sent,
    Retry,         // about the server or the configuration: no message can go now
    RetryMessage,  // about this message only: the others go on
    Reject,        // the recipient is refused for good
  };
  // Why an attempt failed.
  struct Failure {
    std::string problem;  // tells problems apart: the same one again is not reported again
    std::string reason;   // for people, with the server's own words
  };
  virtual ~Transport() = default;
  // `stop` turns true when the attempt should end at once (it then gives Retry).
  virtual Result send(const std::string& from, const std::string& to, const std::string& message,
                      const std::atomic<bool>& stop, Failure& failure) = 0;
};

// Delivers the spool, oldest first, one attempt at a time. While the server
// cannot be reached or does not take mail (a refused login, a refused
// sender, TLS it insists on, "try later") every message waits, each pause
// twice the last one up to the configured longest; a message that is
// refused for itself waits on its own pause while the others go on. Only a
// recipient refused for good, a message without an address, and a message
// older than the configured age move to failed/. Each problem is reported
// once, and its end once.
class SpoolDelivery {
 public:
  using WallClock = std::function<std::int64_t()>;  // milliseconds since the epoch
  SpoolDelivery(Spool& spool, const LibraryConfig& config, Transport& transport, Report report,
                WallClock wallClock = nullptr);

  // Delivers what is due at `nowMs` (steady milliseconds) and returns when
  // to come back: the end of a pause, or -1 when the spool is empty.
  std::int64_t runOnce(std::int64_t nowMs, const std::atomic<bool>& stop);

 private:
  // A message that failed on its own.
  struct Waiting {
    int failures = 0;
    std::int64_t nextMs = 0;
    std::string problem;
    std::string reason;
  };
  std::int64_t pauseAfter(int failures) const;
  void moveToFailed(const std::string& name, const std::string& what, const std::string& reason);
  void serverWorks();

  Spool& spool_;
  const LibraryConfig& config_;
  Transport& transport_;
  Report report_;
  WallClock wallClock_;
  // The server's state: failed attempts in a row, the pause, the problem reported.
  int failures_ = 0;
  std::int64_t nextAttemptMs_ = 0;
  std::string serverProblem_;
  std::string serverReason_;
  std::map<std::string, Waiting> waiting_;  // by spool name
};

// The thread that runs a SpoolDelivery: woken by a new message, ended by stop().
class DeliveryThread {
 public:
  DeliveryThread(SpoolDelivery& delivery);
  ~DeliveryThread();
  void start();
  void wake();
  // Ends the current attempt and joins the thread.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  void loop();

  SpoolDelivery& delivery_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool wake_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace agentz4
