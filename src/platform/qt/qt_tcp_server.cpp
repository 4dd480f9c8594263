#include "platform/qt/qt_tcp_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QAbstractSocket>
#include <QHostAddress>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "platform/qt/direct_socket_notifier.h"

namespace norva {

namespace {

// What a client may have sent and the agent not yet read; beyond it the
// connection stops reading and TCP holds the client back.
constexpr std::size_t kReadBufferSize = 64 * 1024;

// Peers that vanish without a FIN are found within about two minutes; an
// answer is one small write, sent without waiting for the last one's ACK.
void tuneSocket(int fd) {
  const int on = 1, idle = 60, interval = 10, count = 6;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string addressText(const QHostAddress& address) {
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped) return QHostAddress(v4).toString().toStdString();
  return address.toString().toStdString();
}

std::string peerText(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return {};
  return addressText(QHostAddress(reinterpret_cast<const sockaddr*>(&peer)));
}

bool retryLater(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// One accepted client on its own descriptor. A request is read straight
// from the socket when it is readable, with one system call and no copy into
// a socket object's buffer: it reaches the line sooner.
class QtTcpConnection : public TcpConnection {
 public:
  struct Hooks {
    std::function<void(QtTcpConnection&)> readable;  // bytes wait to be read
    std::function<void(QtTcpConnection&)> sentNow;   // send handed everything to the system
    std::function<void(QtTcpConnection&)> sentLater;  // the queue went out, or part of it
    std::function<void(QtTcpConnection&, int)> failed;
    std::function<void(QtTcpConnection&)> closed;  // the disconnect, once
  };

  QtTcpConnection(int fd, std::uint64_t serial, Hooks hooks)
      : fd_(fd),
        serial_(serial),
        number_(fd),
        address_(peerText(fd)),
        hooks_(std::move(hooks)),
        reader_(fd, QSocketNotifier::Read, [this] { onReadable(); }),
        writer_(fd, QSocketNotifier::Write, [this] { onWritable(); }) {
    writer_.setEnabled(false);
  }
  ~QtTcpConnection() override { closeSocket(); }

  std::uint64_t serial() const override { return serial_; }
  int socketNumber() const override { return number_; }
  std::string remoteAddress() const override { return address_; }
  int bytesAvailable() const override { return static_cast<int>(in_.size() - inRead_); }
  int read(std::uint8_t* buffer, int count) override {
    const std::size_t n = std::min(in_.size() - inRead_, static_cast<std::size_t>(std::max(count, 0)));
    std::memcpy(buffer, in_.data() + inRead_, n);
    inRead_ += n;
    if (inRead_ == in_.size()) {
      in_.clear();
      inRead_ = 0;
      if (fd_ >= 0) reader_.setEnabled(true);  // room again
    }
    return static_cast<int>(n);
  }
  void send(const std::uint8_t* data, int count) override {
    if (fd_ < 0 || count <= 0) return;
    std::size_t done = 0;
    // Straight to the system unless older bytes still wait in the queue:
    // the answer leaves now, not when the loop next finds the socket writable.
    if (queued() == 0) {
      done = sendSome(data, static_cast<std::size_t>(count));
      if (fd_ < 0) return;
      if (done == static_cast<std::size_t>(count)) {
        hooks_.sentNow(*this);
        return;
      }
    }
    // What the system did not take waits in the queue, in order.
    out_.insert(out_.end(), data + done, data + count);
    writer_.setEnabled(true);
  }
  std::int64_t bytesToWrite() const override { return static_cast<std::int64_t>(queued()); }
  void abort() override {
    if (fd_ < 0) return;
    closeSocket();
    hooks_.closed(*this);
  }

  // Sent without the queue in this turn of the loop, not yet reported.
  bool writtenUnreported = false;

 private:
  std::size_t queued() const { return out_.size() - outSent_; }

  void onReadable() {
    const std::size_t held = in_.size() - inRead_;
    if (held >= kReadBufferSize) {
      reader_.setEnabled(false);  // until the agent reads what it has
      return;
    }
    static std::uint8_t chunk[kReadBufferSize];
    ssize_t n;
    do {
      n = ::recv(fd_, chunk, kReadBufferSize - held, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      in_.insert(in_.end(), chunk, chunk + n);
      hooks_.readable(*this);
      return;
    }
    if (n < 0 && retryLater(errno)) return;
    // The peer closed (0), or reset the connection: a disconnect. Anything
    // else is an error first.
    if (n < 0 && errno != ECONNRESET && errno != EPIPE) hooks_.failed(*this, QAbstractSocket::NetworkError);
    abort();
  }

  void onWritable() {
    outSent_ += sendSome(out_.data() + outSent_, queued());
    if (fd_ < 0) return;
    if (queued() == 0) {
      out_.clear();
      outSent_ = 0;
      writer_.setEnabled(false);
    }
    hooks_.sentLater(*this);
  }

  // Hands what the system takes now; a connection that failed is closed
  // with its events before this returns.
  std::size_t sendSome(const std::uint8_t* data, std::size_t count) {
    ssize_t n;
    do {
      n = ::send(fd_, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (retryLater(errno)) return 0;
    if (errno != ECONNRESET && errno != EPIPE) hooks_.failed(*this, QAbstractSocket::NetworkError);
    abort();
    return 0;
  }

  void closeSocket() {
    if (fd_ < 0) return;
    // The notifiers go quiet before their descriptor is closed.
    reader_.setEnabled(false);
    writer_.setEnabled(false);
    ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  std::uint64_t serial_;
  int number_;
  std::string address_;  // kept: the peer's address is gone after a disconnect
  Hooks hooks_;
  DirectSocketNotifier reader_;
  DirectSocketNotifier writer_;
  std::vector<std::uint8_t> in_;
  std::size_t inRead_ = 0;
  std::vector<std::uint8_t> out_;
  std::size_t outSent_ = 0;
};

QtTcpServer::QtTcpServer() = default;

QtTcpServer::~QtTcpServer() { close(); }

void QtTcpServer::setListenAddresses(const std::vector<std::string>& addresses) {
  close();
  listeners_.clear();
  for (const std::string& a : addresses) listeners_.push_back({a, nullptr, nullptr});
}

std::vector<TcpServer::ListenResult> QtTcpServer::open() {
  if (listeners_.empty()) listeners_.push_back({"", nullptr, nullptr});
  std::vector<ListenResult> results;
  for (Listener& l : listeners_) {
    if (!l.server) l.server = std::make_unique<QTcpServer>();
    if (l.server->isListening()) continue;
    // Every address: one dual-stack socket, IPv4 peers in mapped form.
    const QHostAddress host = l.address.empty() ? QHostAddress(QHostAddress::Any)
                                                : QHostAddress(QString::fromStdString(l.address));
    if (!l.server->listen(host, static_cast<quint16>(port_))) {
      results.push_back({l.address, l.server->errorString().toStdString()});
      continue;
    }
    // QTcpServer would retry a failed accept at once, forever.
    l.server->pauseAccepting();
    const int fd = static_cast<int>(l.server->socketDescriptor());
    l.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(l.notifier.get(), &QSocketNotifier::activated,
                     [this, fd] { onAcceptReady(fd); });
    results.push_back({l.address, {}});
    if (events_) events_->ServerSocket1Listen();
  }
  return results;
}

bool QtTcpServer::active() const {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [](const Listener& l) { return l.server && l.server->isListening(); });
}

void QtTcpServer::resumeAccepting() {
  for (Listener& l : listeners_) {
    if (l.notifier) l.notifier->setEnabled(true);
  }
}

void QtTcpServer::pauseAccepting() {
  for (Listener& l : listeners_) {
    if (l.notifier) l.notifier->setEnabled(false);
  }
}

void QtTcpServer::close() {
  for (Listener& l : listeners_) {
    l.notifier.reset();
    if (l.server) l.server->close();
  }
  unreported_.clear();
  connections_.clear();
  departed_.clear();
}

TcpConnection* QtTcpServer::connection(int index) {
  if (index < 0 || index >= connectionCount()) return nullptr;
  return connections_[static_cast<std::size_t>(index)].get();
}

void QtTcpServer::onAcceptReady(int listener) {
  // A bounded batch per wake-up keeps the rest of the loop responsive.
  for (int batch = 0; batch < 64; ++batch) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // No descriptor or memory left: quiet until resumeAccepting.
      const std::string message = std::strerror(errno);
      pauseAccepting();
      if (events_) events_->ServerSocket1AcceptError(message);
      return;
    }
    adopt(fd);
  }
}

void QtTcpServer::adopt(int fd) {
  if (events_) {
    events_->ServerSocket1GetSocket();
    events_->ServerSocket1Accept();
  }
  tuneSocket(fd);
  QtTcpConnection::Hooks hooks;
  hooks.readable = [this](QtTcpConnection& c) {
    if (events_) events_->ServerSocket1ClientRead(c);
  };
  hooks.sentNow = [this](QtTcpConnection& c) { noteWritten(c); };
  hooks.sentLater = [this](QtTcpConnection& c) {
    if (events_) events_->ServerSocket1ClientWrite(c);
  };
  hooks.failed = [this](QtTcpConnection& c, int error) {
    if (!events_) return;
    int code = error;
    events_->ServerSocket1ClientError(c, code);
  };
  hooks.closed = [this](QtTcpConnection& c) { onDisconnected(&c); };
  auto owned = std::make_unique<QtTcpConnection>(fd, nextSerial_++, std::move(hooks));
  QtTcpConnection* c = owned.get();
  connections_.push_back(std::move(owned));
  if (events_) events_->ServerSocket1ClientConnect(*c);
}

void QtTcpServer::noteWritten(QtTcpConnection& c) {
  if (c.writtenUnreported) return;
  c.writtenUnreported = true;
  unreported_.push_back(&c);
  if (!turnEndHooked_) {
    // Reported when the turn is over, before the loop waits again: no
    // event of its own, so no extra turn of the loop per answer.
    turnEndHooked_ = true;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &context_, [this] { reportWritten(); });
  }
}

void QtTcpServer::reportWritten() {
  // Taken from the list one at a time: a handler may drop a connection
  // (which leaves the list) or close the server (which empties it).
  for (std::size_t turn = unreported_.size(); turn > 0 && !unreported_.empty(); --turn) {
    QtTcpConnection* c = unreported_.front();
    unreported_.erase(unreported_.begin());
    c->writtenUnreported = false;
    if (events_) events_->ServerSocket1ClientWrite(*c);
  }
  // A handler sent again: one more turn, so that the loop does not wait
  // with a write event untold.
  if (!unreported_.empty()) QAbstractEventDispatcher::instance()->wakeUp();
}

void QtTcpServer::forgetUnreported(QtTcpConnection* c) {
  if (!c->writtenUnreported) return;
  c->writtenUnreported = false;
  unreported_.erase(std::remove(unreported_.begin(), unreported_.end(), c), unreported_.end());
}

void QtTcpServer::onDisconnected(QtTcpConnection* c) {
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [c](const auto& p) { return p.get() == c; });
  if (it == connections_.end()) return;
  forgetUnreported(c);
  std::unique_ptr<QtTcpConnection> gone = std::move(*it);
  connections_.erase(it);
  if (events_) events_->ServerSocket1ClientDisconnect(*gone);
  bury(std::move(gone));
}

void QtTcpServer::bury(std::unique_ptr<QtTcpConnection> c) {
  // A handler further up the stack may still hold it: free it once the loop
  // is back.
  const bool first = departed_.empty();
  departed_.push_back(std::move(c));
  if (first) QTimer::singleShot(0, &context_, [this] { departed_.clear(); });
}

}  // namespace norva
