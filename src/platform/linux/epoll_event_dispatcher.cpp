#include "platform/linux/epoll_event_dispatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace norva {

namespace {

std::int64_t nowNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

constexpr std::int64_t kNsPerMs = 1'000'000;

}  // namespace

EpollEventDispatcher::EpollEventDispatcher()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (epoll_ < 0 || wake_ < 0) qFatal("event loop: no epoll set or eventfd: %s", strerror(errno));
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
}

EpollEventDispatcher::~EpollEventDispatcher() {
  ::close(wake_);
  ::close(epoll_);
}

QSocketNotifier*& EpollEventDispatcher::slot(Watch& w, const QSocketNotifier* notifier) {
  switch (notifier->type()) {
    case QSocketNotifier::Read:
      return w.read;
    case QSocketNotifier::Write:
      return w.write;
    default:
      return w.exception;
  }
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
  const int fd = static_cast<int>(notifier->socket());
  slot(watches_[fd], notifier) = notifier;
  updateInterest(fd);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
  const int fd = static_cast<int>(notifier->socket());
  const auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  QSocketNotifier*& s = slot(it->second, notifier);
  if (s == notifier) s = nullptr;
  updateInterest(fd);
}

void EpollEventDispatcher::updateInterest(int fd) {
  const auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  const Watch& w = it->second;
  std::uint32_t events = 0;
  if (w.read) events |= EPOLLIN;
  if (w.write) events |= EPOLLOUT;
  if (w.exception) events |= EPOLLPRI;
  if (events == 0) {
    // A descriptor closed already has left the set by itself.
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    watches_.erase(it);
    return;
  }
  epoll_event e{};
  e.events = events;
  e.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e) == 0) return;
  if (errno == ENOENT && ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) == 0) return;
  qWarning("event loop: descriptor %d cannot be watched: %s", fd, strerror(errno));
}

void EpollEventDispatcher::activate(int fd, std::uint32_t events) {
  // A hang-up or an error wakes the reader (who then reads the end) and the
  // writer (whose next write fails): the set reports them whether asked or
  // not, and nobody told would leave the loop spinning. Each handler may
  // drop any notifier, so each is looked up again before it is told.
  const auto tell = [this, fd](QSocketNotifier* Watch::*which) {
    const auto it = watches_.find(fd);
    if (it == watches_.end() || it->second.*which == nullptr) return;
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(it->second.*which, &event);
  };
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) tell(&Watch::read);
  if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) tell(&Watch::write);
  if (events & EPOLLPRI) tell(&Watch::exception);
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject* object) {
  timers_.push_back({timerId, interval, timerType, object, nowNs() + interval * kNsPerMs});
}

bool EpollEventDispatcher::unregisterTimer(int timerId) {
  const auto it = std::find_if(timers_.begin(), timers_.end(),
                               [timerId](const Timer& t) { return t.id == timerId; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object) {
  const auto before = timers_.size();
  std::erase_if(timers_, [object](const Timer& t) { return t.object == object; });
  return timers_.size() != before;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(
    QObject* object) const {
  QList<TimerInfo> list;
  for (const Timer& t : timers_) {
    if (t.object == object) list.append(TimerInfo(t.id, static_cast<int>(t.interval), t.type));
  }
  return list;
}

int EpollEventDispatcher::remainingTime(int timerId) {
  for (const Timer& t : timers_) {
    if (t.id == timerId) return static_cast<int>(std::max<std::int64_t>(0, (t.dueNs - nowNs()) / kNsPerMs));
  }
  return -1;
}

int EpollEventDispatcher::waitMs() const {
  if (timers_.empty()) return -1;
  std::int64_t due = timers_.front().dueNs;
  for (const Timer& t : timers_) due = std::min(due, t.dueNs);
  const std::int64_t left = due - nowNs();
  if (left <= 0) return 0;
  // Rounded up: waking before the timer is due would only wait again.
  return static_cast<int>(std::min<std::int64_t>((left + kNsPerMs - 1) / kNsPerMs, 24 * 3600 * 1000));
}

bool EpollEventDispatcher::fireTimers() {
  const std::int64_t now = nowNs();
  std::vector<std::pair<std::int64_t, int>> due;
  for (const Timer& t : timers_) {
    if (t.dueNs <= now) due.emplace_back(t.dueNs, t.id);
  }
  std::sort(due.begin(), due.end());
  for (const auto& [when, id] : due) {
    // An earlier timer's handler may have stopped or restarted this one.
    const auto it = std::find_if(timers_.begin(), timers_.end(),
                                 [id](const Timer& t) { return t.id == id; });
    if (it == timers_.end() || it->dueNs > now) continue;
    // The next period counts from this one's due time; one that fell behind
    // starts again from now rather than firing to catch up.
    it->dueNs += it->interval * kNsPerMs;
    if (it->dueNs <= now) it->dueNs = now + it->interval * kNsPerMs;
    QTimerEvent event(id);
    QCoreApplication::sendEvent(it->object, &event);
  }
  return !due.empty();
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
  interrupted_.store(false);
  emit awake();
  QCoreApplication::sendPostedEvents();
  const bool wait = (flags & QEventLoop::WaitForMoreEvents) && !interrupted_.load();
  // What the handlers of aboutToBlock start or post counts for the wait.
  if (wait) emit aboutToBlock();
  const int timeout = wait && !interrupted_.load() ? waitMs() : 0;
  epoll_event ready[64];
  int n;
  do {
    n = ::epoll_wait(epoll_, ready, 64, timeout);
  } while (n < 0 && errno == EINTR);
  if (wait) emit awake();
  bool handled = false;
  for (int i = 0; i < n; ++i) {
    const int fd = ready[i].data.fd;
    if (fd == wake_) {
      std::uint64_t count;
      while (::read(wake_, &count, sizeof count) > 0) {
      }
      continue;
    }
    if (flags & QEventLoop::ExcludeSocketNotifiers) continue;
    activate(fd, ready[i].events);
    handled = true;
  }
  if (!interrupted_.load() && fireTimers()) handled = true;
  return handled;
}

void EpollEventDispatcher::wakeUp() {
  const std::uint64_t one = 1;
  // A full counter wakes the loop as well as one more would.
  (void)!::write(wake_, &one, sizeof one);
}

void EpollEventDispatcher::interrupt() {
  interrupted_.store(true);
  wakeUp();
}

}  // namespace norva
