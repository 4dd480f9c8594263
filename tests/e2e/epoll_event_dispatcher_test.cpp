// The service's event loop on real descriptors, threads and time: Qt's
// timers, socket notifiers, posted events, deferred deletes and quitting
// behave as they do on Qt's own loops.
#include "platform/linux/epoll_event_dispatcher.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace norva {
namespace {

using namespace std::chrono_literals;

class EpollLoop : public ::testing::Test {
 protected:
  EpollLoop() { QCoreApplication::setEventDispatcher(new EpollEventDispatcher); }
  void SetUp() override {
    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    ASSERT_NE(dynamic_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance()), nullptr);
  }
  // Runs the loop until something quits it; a loop still running after
  // `limit` is ended from another thread and counts as hung.
  bool run(std::chrono::milliseconds limit = 5s) {
    std::atomic<bool> done{false};
    std::atomic<bool> hung{false};
    std::thread guard([&] {
      const auto end = std::chrono::steady_clock::now() + limit;
      while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
      if (!done) {
        hung = true;
        QMetaObject::invokeMethod(app_.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
      }
    });
    QCoreApplication::exec();
    done = true;
    guard.join();
    return !hung;
  }

  int argc_ = 1;
  char name_[16] = "norva_e2e_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

TEST_F(EpollLoop, TimersFireInTheirOrderAndAHandlerMayStopOrStartOthers) {
  QTimer every20, once50, once10, zero;
  std::vector<std::string> seen;
  every20.setInterval(20);
  once50.setSingleShot(true);
  once50.setInterval(50);
  once10.setSingleShot(true);
  once10.setInterval(10);
  zero.setSingleShot(true);
  zero.setInterval(0);
  QObject::connect(&zero, &QTimer::timeout, [&] { seen.push_back("zero"); });
  QObject::connect(&every20, &QTimer::timeout, [&] { seen.push_back("20"); });
  QObject::connect(&once50, &QTimer::timeout, [&] {
    seen.push_back("50");
    every20.stop();
    EXPECT_EQ(every20.remainingTime(), -1);
    once10.start();
    EXPECT_GT(once10.remainingTime(), 0);
  });
  QObject::connect(&once10, &QTimer::timeout, [&] {
    seen.push_back("10");
    QCoreApplication::quit();
  });
  const auto start = std::chrono::steady_clock::now();
  every20.start();
  once50.start();
  zero.start();
  ASSERT_TRUE(run());
  EXPECT_EQ(seen, (std::vector<std::string>{"zero", "20", "20", "50", "10"}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms) << "a timer fired early";
}

TEST_F(EpollLoop, SocketNotifiersFollowTheDescriptorAndTheirSwitch) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  QSocketNotifier reader(pair[0], QSocketNotifier::Read);
  QSocketNotifier writer(pair[0], QSocketNotifier::Write);
  int reads = 0, writes = 0;
  QObject::connect(&writer, &QSocketNotifier::activated, [&] {
    ++writes;
    writer.setEnabled(false);  // writable at once; once is enough
  });
  QObject::connect(&reader, &QSocketNotifier::activated, [&] {
    char byte;
    while (::read(pair[0], &byte, 1) == 1) ++reads;
    if (reads == 1) {
      // Switched off, the byte waiting now goes unread...
      reader.setEnabled(false);
      EXPECT_EQ(::write(pair[1], "b", 1), 1);
      QTimer::singleShot(50, [&] {
        EXPECT_EQ(reads, 1) << "a switched-off notifier was told";
        reader.setEnabled(true);  // ...until it is on again
      });
    } else {
      QCoreApplication::quit();
    }
  });
  EXPECT_EQ(::write(pair[1], "a", 1), 1);
  ASSERT_TRUE(run());
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(writes, 1);

  // A peer that hangs up wakes the reader, which then reads the end.
  bool ended = false;
  QObject::disconnect(&reader, nullptr, nullptr, nullptr);
  QObject::connect(&reader, &QSocketNotifier::activated, [&] {
    char byte;
    ended = ::read(pair[0], &byte, 1) == 0;
    reader.setEnabled(false);
    QCoreApplication::quit();
  });
  ::close(pair[1]);
  ASSERT_TRUE(run());
  EXPECT_TRUE(ended);
  ::close(pair[0]);
}

TEST_F(EpollLoop, AHandlerMayDropAnotherNotifierOfItsDescriptorAndTheNumberServesAgain) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  auto reader = std::make_unique<QSocketNotifier>(pair[0], QSocketNotifier::Read);
  auto writer = std::make_unique<QSocketNotifier>(pair[0], QSocketNotifier::Write);
  int writes = 0;
  // Both are ready in the same turn; the reader, told first, drops the writer.
  QObject::connect(reader.get(), &QSocketNotifier::activated, [&] {
    writer.reset();
    reader->setEnabled(false);
    QTimer::singleShot(30, [] { QCoreApplication::quit(); });
  });
  QObject::connect(writer.get(), &QSocketNotifier::activated, [&] { ++writes; });
  EXPECT_EQ(::write(pair[1], "a", 1), 1);
  ASSERT_TRUE(run());
  EXPECT_EQ(writes, 0) << "a dropped notifier was told";
  reader.reset();
  ::close(pair[0]);
  ::close(pair[1]);

  // The system hands the numbers out again: a new notifier on one works.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  QSocketNotifier again(pair[0], QSocketNotifier::Read);
  QObject::connect(&again, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  EXPECT_EQ(::write(pair[1], "a", 1), 1);
  EXPECT_TRUE(run());
  ::close(pair[0]);
  ::close(pair[1]);
}

// With nothing due the loop sleeps; what another thread posts wakes it, and
// what a handler of aboutToBlock starts counts for that sleep.
TEST_F(EpollLoop, PostsFromOtherThreadsAndTimersStartedBeforeTheWaitWakeIt) {
  std::thread poster([this] {
    std::this_thread::sleep_for(50ms);
    QMetaObject::invokeMethod(app_.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  EXPECT_TRUE(run(3s)) << "a post from another thread did not wake the loop";
  poster.join();

  bool first = true;
  QObject context;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &context, [&] {
                     if (!first) return;
                     first = false;
                     QTimer::singleShot(20, [] { QCoreApplication::quit(); });
                   });
  EXPECT_TRUE(run(3s)) << "the timer started in aboutToBlock was not waited for";

  auto* doomed = new QObject;
  bool deleted = false;
  QObject::connect(doomed, &QObject::destroyed, [&] { deleted = true; });
  doomed->deleteLater();
  QTimer::singleShot(20, [] { QCoreApplication::quit(); });
  ASSERT_TRUE(run());
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace norva
