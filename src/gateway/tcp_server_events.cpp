// The listening side of the gateway: opening the server on its addresses
// (and trying again while one cannot be listened on), who may connect, its
// socket events and the lookup that routes an answer back to the connection
// that asked.
#include "core/agent.h"
#include "i18n/text_ids.h"
#include "platform/timer.h"

namespace norva {

void Agent::openTcpServer() {
  ServerSocket1 = env_.tcpServer;
  if (!ServerSocket1) return;
  const ListenAddresses where = readListenAddresses(config_.ipListen);
  Access = AccessRules(config_.allow, config_.readOnly, config_.maxClients);
  for (const auto* problems : {&where.problems, &Access.problems()}) {
    for (const std::string& p : *problems) {
      writeLog("!Err", p);
      logEvent(true, p);
    }
  }
  ServerSocket1->setEvents(this);
  ServerSocket1->setPort(config_.ipPort);
  ServerSocket1->setListenAddresses(where.addresses);
  if (where.nowhere) {
    // Listening everywhere instead would open what the setting meant to close.
    writeLog("!Err", text(txt::kTcpFailed));
    return;
  }
  listen(true);
}

bool Agent::listen(bool firstTry) {
  bool allListening = true;
  for (const TcpServer::ListenResult& r : ServerSocket1->open()) {
    const std::string named = r.address.empty() ? "" : " " + r.address;
    if (r.error.empty()) {
      writeLog("-OK-", text(txt::kTcpListening) + named);
      continue;
    }
    allListening = false;
    if (!firstTry) continue;
    const std::string reason = r.address.empty() ? r.error : r.address + " (" + r.error + ")";
    const std::string status = text(txt::kTcpFailedStatus) + reason;
    log_.setStatusText(status);
    writeLog("!Err", text(txt::kTcpFailed) + (r.address.empty() ? "" : " " + reason));
    logEvent(true, status);
  }
  // A service must not stay deaf because the port was taken at boot, nor an
  // address missing because its interface came up later.
  if (!allListening && firstTry) ListenRetryTimer->setEnabled(true);
  return allListening;
}

void Agent::ListenRetryTimerTimer() {
  if (!ServerSocket1 || listen(false)) ListenRetryTimer->setEnabled(false);
}

bool Agent::listenRetrying() const { return ListenRetryTimer->enabled(); }

void Agent::closeTcpServer() {
  ListenRetryTimer->setEnabled(false);
  AcceptResumeTimer->setEnabled(false);
  if (!ServerSocket1) return;
  if (ServerSocket1->active()) ServerSocket1->close();
  ServerSocket1->setEvents(nullptr);
  ServerSocket1 = nullptr;
}

TcpConnection* Agent::ClientByConnection(std::uint64_t serial) const {
  if (!ServerSocket1 || serial == 0) return nullptr;
  for (int i = 0; i < ServerSocket1->connectionCount(); ++i) {
    TcpConnection* c = ServerSocket1->connection(i);
    if (c && c->serial() == serial) return c;
  }
  return nullptr;
}

std::string Agent::clientTag(char direction, TcpConnection& socket) {
  const std::string address = socket.remoteAddress();
  std::string tag;
  tag.reserve(address.size() + 16);
  tag.append(1, direction).append("IP:").append(address).append(1, ':');
  tag += std::to_string(socket.socketNumber());
  return tag;
}

void Agent::sendToClient(TcpConnection& socket, const std::uint8_t* data, int count) {
  socket.send(data, count);
  if (socket.bytesToWrite() > kMaxClientBacklog) {
    // It has stopped reading: its answers would pile up without end.
    const std::string address = socket.remoteAddress();
    socket.abort();
    log_.setStatusText("OnClientOverflow " + address);
  }
}

void Agent::ServerSocket1Listen() { log_.setStatusText("OnListen"); }
void Agent::ServerSocket1Accept() { log_.setStatusText("OnAccept"); }
void Agent::ServerSocket1GetSocket() { log_.setStatusText("OnGetSocket"); }

void Agent::ServerSocket1ClientConnect(TcpConnection& socket) {
  const std::string address = socket.remoteAddress();
  std::string refusal;
  if (Access.accessOf(address) == ClientAccess::Refused) {
    refusal = "not in [Access] Allow";
  } else if (ServerSocket1 && !Access.hasRoomFor(ServerSocket1->connectionCount())) {
    refusal = "[Access] MaxClients=" + std::to_string(Access.maxClients()) + " connected already";
  }
  if (refusal.empty()) {
    log_.setStatusText("OnClientConnect " + address);
    return;
  }
  // Closed before a byte of it is read.
  if (config_.log.tcpIpIn) writeLog(clientTag('<', socket), "Refused: " + refusal);
  socket.abort();
  log_.setStatusText("OnClientRefused " + address);
}

void Agent::ServerSocket1ClientDisconnect(TcpConnection& socket) {
  log_.setStatusText("OnClientDisconnect " + socket.remoteAddress());
  for (std::vector<std::uint64_t>* waiting : {&LineStateWaiters, &SwWaiters}) {
    std::erase(*waiting, socket.serial());
  }
}

void Agent::ServerSocket1ClientWrite(TcpConnection&) { log_.setStatusText("OnClientWrite"); }

void Agent::ServerSocket1ClientError(TcpConnection&, int& errorCode) {
  log_.setStatusText("OnClientError");
  errorCode = 0;
}

void Agent::ServerSocket1AcceptError(const std::string& message) {
  // Out of descriptors: wait a little instead of failing the same accept
  // again and again.
  log_.setStatusText("OnAcceptError " + message);
  AcceptResumeTimer->setEnabled(true);
}

}  // namespace norva
