/*
 * Wraps a QTcpSocket as the StreamSocket. connectTo builds a fresh socket, wires its signals to
 * the callbacks and starts connecting; once connected, the keep-alive settings are applied to its
 * descriptor. Error and disconnect both lead to ended, which runs the close and onClosed later
 * from the loop, and drops the report if that socket is no longer the current one. close detaches
 * the socket at once, so later calls see no socket, and leaves deleting it to Qt.
 */
#include "platform/qt/qt_stream_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QMetaObject>

namespace norva {

namespace {

void setTcpOption(qintptr fd, int option, int value) {
  ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, option, &value, sizeof value);
}

}  // namespace

QtStreamSocket::QtStreamSocket() = default;

QtStreamSocket::~QtStreamSocket() { close(); }

void QtStreamSocket::connectTo(const std::string& host, int port, const KeepAlive& keepAlive) {
  // Detaching any earlier socket first makes its pending ended calls find socket_ changed, so they
  // do nothing.
  close();
  keepAlive_ = keepAlive;
  socket_ = std::make_unique<QTcpSocket>();
  QTcpSocket* s = socket_.get();
  s->setReadBufferSize(kReadBufferSize);
  QObject::connect(s, &QTcpSocket::connected, s, [this, s] {
    // Frames are written byte by byte within one turn of the loop: no Nagle
    // delay on them.
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    s->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const qintptr fd = s->socketDescriptor();
    setTcpOption(fd, TCP_KEEPIDLE, keepAlive_.idleSeconds);
    setTcpOption(fd, TCP_KEEPINTVL, keepAlive_.intervalSeconds);
    setTcpOption(fd, TCP_KEEPCNT, keepAlive_.probes);
    // TCP_USER_TIMEOUT takes milliseconds; the three keep-alive values above take seconds.
    setTcpOption(fd, TCP_USER_TIMEOUT, keepAlive_.unacknowledgedMs);
    if (onConnected) onConnected();
  });
  QObject::connect(s, &QTcpSocket::readyRead, s, [this] {
    if (onReadyRead) onReadyRead();
  });
  QObject::connect(s, &QTcpSocket::errorOccurred, s, [this, s](QAbstractSocket::SocketError e) {
    ended(s, s->errorString().toStdString(), static_cast<int>(e));
  });
  QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
    ended(s, "The remote host closed the connection",
          static_cast<int>(QAbstractSocket::RemoteHostClosedError));
  });
  s->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
}

void QtStreamSocket::ended(QTcpSocket* which, const std::string& reason, int code) {
  // Reported from the loop, once: the first of error and disconnect wins.
  QMetaObject::invokeMethod(
      which,
      [this, which, reason, code] {
        if (socket_.get() != which) return;  // closed or replaced meanwhile
        close();
        if (onClosed) onClosed(reason, code);
      },
      Qt::QueuedConnection);
}

void QtStreamSocket::close() {
  if (!socket_) return;
  // Released before shutting down, so socket_ is already null by the time anything reached from
  // here looks at it; blocking signals keeps this disconnect from calling ended.
  QTcpSocket* s = socket_.release();
  s->blockSignals(true);
  if (s->state() == QAbstractSocket::ConnectedState) {
    // What is queued goes to the system now; it sends it after the close.
    s->flush();
    s->disconnectFromHost();
  } else {
    s->abort();
  }
  s->deleteLater();
}

int QtStreamSocket::read(std::uint8_t* buffer, int count) {
  if (!socket_ || count <= 0) return 0;
  // A read error (-1) is returned as 0, the same as nothing available.
  const qint64 n = socket_->read(reinterpret_cast<char*>(buffer), count);
  return n > 0 ? static_cast<int>(n) : 0;
}

void QtStreamSocket::write(const std::uint8_t* data, int count) {
  if (socket_ && count > 0) socket_->write(reinterpret_cast<const char*>(data), count);
}

void QtStreamSocket::flush() {
  if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) socket_->flush();
}

std::int64_t QtStreamSocket::bytesToWrite() const { return socket_ ? socket_->bytesToWrite() : 0; }

}  // namespace norva
