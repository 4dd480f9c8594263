#pragma once

#include <QEvent>
#include <QSocketNotifier>
#include <functional>
#include <utility>

namespace norva {

// A socket notifier that calls its handler from its own event. The
// activated() signals of QSocketNotifier cost two signal emissions and a
// guard object per event, and a client's request waits for them before it
// can go on to the line. The handler may end the notifier's owner only as
// it could in a slot: by handing it to be deleted later.
class DirectSocketNotifier final : public QSocketNotifier {
 public:
  DirectSocketNotifier(qintptr fd, Type type, std::function<void()> handler)
      : QSocketNotifier(fd, type), handler_(std::move(handler)) {}

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::SockAct || e->type() == QEvent::SockClose) {
      handler_();
      return true;
    }
    return QSocketNotifier::event(e);
  }

 private:
  std::function<void()> handler_;
};

}  // namespace norva
