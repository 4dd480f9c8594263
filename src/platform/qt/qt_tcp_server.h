#pragma once

#include <QSocketNotifier>
#include <QTcpServer>
#include <memory>
#include <string>
#include <vector>

#include "platform/tcp_server.h"

namespace norva {

class QtTcpConnection;

// The gateway's server: one QTcpServer per listen address binds and
// listens, the accepting is ours, so that a failed accept (no descriptor
// left) stops the listening sockets' notifiers instead of being retried at
// once forever. Events are forwarded as they come; a connection object
// outlives its disconnect event until the loop is idle again, so a handler
// that drops a connection can still finish with it. An answer goes to the
// system during send when nothing of the connection's is queued; its write
// event follows when the loop's turn is over.
class QtTcpServer : public TcpServer {
 public:
  QtTcpServer();
  ~QtTcpServer() override;

  void setEvents(TcpServerEvents* events) override { events_ = events; }
  void setPort(int port) override { port_ = port; }
  void setListenAddresses(const std::vector<std::string>& addresses) override;
  std::vector<ListenResult> open() override;
  void close() override;
  bool active() const override;
  void resumeAccepting() override;
  int connectionCount() const override { return static_cast<int>(connections_.size()); }
  TcpConnection* connection(int index) override;

 private:
  struct Listener {
    std::string address;  // "" for every address
    std::unique_ptr<QTcpServer> server;
    std::unique_ptr<QSocketNotifier> notifier;
  };

  void onAcceptReady(int listener);
  void pauseAccepting();
  void adopt(int fd);
  void onDisconnected(QtTcpConnection* c);
  void noteWritten(QtTcpConnection& c);
  void reportWritten();
  void forgetUnreported(QtTcpConnection* c);
  void bury(std::unique_ptr<QtTcpConnection> c);

  std::vector<Listener> listeners_;
  TcpServerEvents* events_ = nullptr;
  int port_ = 0;
  std::uint64_t nextSerial_ = 1;
  std::vector<std::unique_ptr<QtTcpConnection>> connections_;
  std::vector<std::unique_ptr<QtTcpConnection>> departed_;
  // Connections that sent without their socket's queue in this turn of the
  // loop: their write event is reported when the turn is over.
  std::vector<QtTcpConnection*> unreported_;
  bool turnEndHooked_ = false;
  QObject context_;  // owns the deferred clean-up of departed connections
};

}  // namespace norva
