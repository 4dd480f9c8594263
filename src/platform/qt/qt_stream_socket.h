#pragma once

#include <QTcpSocket>
#include <memory>

#include "platform/stream_socket.h"

namespace norva {

// A TCP connection over QTcpSocket, for the device-server port. Events reach
// the port from the loop only, never from inside one of its calls; a closed
// socket is deleted later, so the port may close it from inside an event.
class QtStreamSocket : public StreamSocket {
 public:
  // How much arrived data Qt holds before it stops reading from the system
  // (and the server is held back by TCP).
  static constexpr qint64 kReadBufferSize = 64 * 1024;

  QtStreamSocket();
  ~QtStreamSocket() override;

  void connectTo(const std::string& host, int port, const KeepAlive& keepAlive) override;
  void close() override;
  int read(std::uint8_t* buffer, int count) override;
  void write(const std::uint8_t* data, int count) override;
  void flush() override;
  std::int64_t bytesToWrite() const override;

 private:
  void ended(QTcpSocket* which, const std::string& reason, int code);

  std::unique_ptr<QTcpSocket> socket_;
  KeepAlive keepAlive_;
};

}  // namespace norva
