#pragma once

#include <QAbstractEventDispatcher>
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace norva {

// The service's event loop. Every socket notifier sits in one epoll set,
// kept up to date as notifiers come, go and are switched on and off; an
// eventfd wakes the loop from other threads; timers run on the monotonic
// clock (every timer kind to the millisecond). A readable descriptor
// reaches its handler with one system call and little else on the way,
// which is what a forwarded request waits for. The desktop keeps the
// platform's own loop: its window system needs it.
class EpollEventDispatcher : public QAbstractEventDispatcher {
 public:
  EpollEventDispatcher();
  ~EpollEventDispatcher() override;

  bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
  void registerSocketNotifier(QSocketNotifier* notifier) override;
  void unregisterSocketNotifier(QSocketNotifier* notifier) override;
  void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                     QObject* object) override;
  bool unregisterTimer(int timerId) override;
  bool unregisterTimers(QObject* object) override;
  QList<TimerInfo> registeredTimers(QObject* object) const override;
  int remainingTime(int timerId) override;
  void wakeUp() override;
  void interrupt() override;

 private:
  struct Watch {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    QSocketNotifier* exception = nullptr;
  };
  struct Timer {
    int id;
    qint64 interval;
    Qt::TimerType type;
    QObject* object;
    std::int64_t dueNs;
  };

  QSocketNotifier*& slot(Watch& w, const QSocketNotifier* notifier);
  void updateInterest(int fd);
  void activate(int fd, std::uint32_t events);
  bool fireTimers();
  int waitMs() const;

  int epoll_ = -1;
  int wake_ = -1;
  std::atomic<bool> interrupted_{false};
  std::unordered_map<int, Watch> watches_;
  std::vector<Timer> timers_;  // a service has a handful
};

}  // namespace norva
