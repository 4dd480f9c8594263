#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace norva::test {

// Runs the Qt loop of the application in place until done() holds; false
// when the time ran out first. `step` is how often done() is asked.
inline bool spinQtLoop(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  for (const auto end = std::chrono::steady_clock::now() + timeout; !done();) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QEventLoop loop;
    QTimer::singleShot(step, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// A Qt application of its own for a test of the Qt adapters.
class QtLoop {
 public:
  QtLoop() : app_(argc_, argv_) {}
  bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return spinQtLoop(done, timeout, std::chrono::milliseconds(5));
  }

 private:
  int argc_ = 1;
  char name_[16] = "norva_e2e_tests";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
};

}  // namespace norva::test
