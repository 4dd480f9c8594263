#include "platform/qt/qt_tcp_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QAbstractEventDispatcher>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace norva {

namespace {

// What a client may have sent and the agent not yet read; beyond it the
// socket stops reading and TCP holds the client back.
constexpr qint64 kReadBufferSize = 64 * 1024;

// Peers that vanish without a FIN are found within about two minutes.
void enableKeepAlive(QTcpSocket& socket) {
  socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
  const int fd = static_cast<int>(socket.socketDescriptor());
  const int idle = 60, interval = 10, count = 6;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

std::string addressText(const QHostAddress& address) {
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped) return QHostAddress(v4).toString().toStdString();
  return address.toString().toStdString();
}

}  // namespace

class QtTcpConnection : public TcpConnection {
 public:
  // `written` is told of bytes that send handed to the system itself; the
  // server reports them once the loop's turn is over, as QTcpSocket's
  // bytesWritten does for the bytes it queued.
  QtTcpConnection(QTcpSocket* socket, std::uint64_t serial,
                  std::function<void(QtTcpConnection&)> written)
      : socket_(socket),
        serial_(serial),
        number_(static_cast<int>(socket->socketDescriptor())),
        address_(addressText(socket->peerAddress())),
        written_(std::move(written)) {}
  ~QtTcpConnection() override {
    QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    socket_->abort();
    delete socket_;
  }

  std::uint64_t serial() const override { return serial_; }
  int socketNumber() const override { return number_; }
  std::string remoteAddress() const override { return address_; }
  int bytesAvailable() const override {
    return static_cast<int>(std::min<qint64>(socket_->bytesAvailable(), 1 << 30));
  }
  int read(std::uint8_t* buffer, int count) override {
    return static_cast<int>(socket_->read(reinterpret_cast<char*>(buffer), count));
  }
  void send(const std::uint8_t* data, int count) override {
    if (socket_->state() != QAbstractSocket::ConnectedState || count <= 0) return;
    const char* p = reinterpret_cast<const char*>(data);
    qint64 left = count;
    // Straight to the system unless older bytes still wait in the socket's
    // queue: the answer leaves now, not when the loop next finds the socket
    // writable.
    if (socket_->bytesToWrite() == 0) {
      ssize_t n;
      do {
        n = ::send(static_cast<int>(socket_->socketDescriptor()), p, static_cast<std::size_t>(left),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n > 0) {
        p += n;
        left -= n;
      }
      if (left == 0) {
        written_(*this);
        return;
      }
    }
    // What the system did not take (its buffer is full, or the connection
    // failed: the socket reports that itself) waits in the queue.
    socket_->write(p, left);
  }
  std::int64_t bytesToWrite() const override { return socket_->bytesToWrite(); }
  void abort() override { socket_->abort(); }

  QTcpSocket* socket() const { return socket_; }

  // Sent without the socket's queue in this turn of the loop, not yet reported.
  bool writtenUnreported = false;

 private:
  QTcpSocket* socket_;
  std::uint64_t serial_;
  int number_;
  std::string address_;  // kept: the peer's address is gone after a disconnect
  std::function<void(QtTcpConnection&)> written_;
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
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(fd)) {
      ::close(fd);
      delete socket;
      continue;
    }
    adopt(socket);
  }
}

void QtTcpServer::adopt(QTcpSocket* socket) {
  if (events_) {
    events_->ServerSocket1GetSocket();
    events_->ServerSocket1Accept();
  }
  enableKeepAlive(*socket);
  // An answer is one small write: no waiting for the previous one's ACK.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  socket->setReadBufferSize(kReadBufferSize);
  auto owned = std::make_unique<QtTcpConnection>(
      socket, nextSerial_++, [this](QtTcpConnection& c) { noteWritten(c); });
  QtTcpConnection* c = owned.get();
  connections_.push_back(std::move(owned));
  QObject::connect(socket, &QTcpSocket::readyRead, [this, c] {
    if (events_) events_->ServerSocket1ClientRead(*c);
  });
  QObject::connect(socket, &QTcpSocket::bytesWritten, [this, c](qint64) {
    if (events_) events_->ServerSocket1ClientWrite(*c);
  });
  QObject::connect(socket, &QTcpSocket::errorOccurred, [this, c](QAbstractSocket::SocketError e) {
    // The peer closing is a disconnect, not an error.
    if (e == QAbstractSocket::RemoteHostClosedError || !events_) return;
    int code = static_cast<int>(e);
    events_->ServerSocket1ClientError(*c, code);
  });
  QObject::connect(socket, &QTcpSocket::disconnected, [this, c] { onDisconnected(c); });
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
