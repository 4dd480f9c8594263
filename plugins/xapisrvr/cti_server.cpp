/*
 * Serves PBX state to TCP clients as newline-ended JSON and passes their commands to the agent one
 * at a time. One thread in run polls the listener, a self-pipe and the clients. The put methods,
 * called from other threads, update the cached picture under mutex_, queue the news for every
 * client and write to the pipe, so the loop sends it. A parsed command waits in waiting_ until
 * none is current. The agent is then posted its lParam, fetches the record with takeCommand, which
 * acks, and ends it with putResult, which answers the client and starts the next command.
 */
#include "cti_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/cp1250.h"
#include "cti_command.h"

namespace xapisrvr {

using nlohmann::json;

namespace {

constexpr int kStateWithCaller = 8;
constexpr const char* kLinkDown = "the link to the PBX is down";

std::string dumpLine(const json& message) {
  // Invalid UTF-8 in a string is replaced instead of throwing, and the newline ends the message
  // for the client.
  return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// A text from the PBX (Windows-1250, up to its first NUL within `max`).
std::string pbxText(const char* text, std::size_t max) {
  // strnlen stops at max when there is no NUL, so a full fixed-size field is read without running
  // past it.
  return norva::cp1250ToUtf8(std::string_view(text, strnlen(text, max)));
}

// callerFlag is true only in state 8 with the low bit of the fourth byte set, e.g. the bytes 8, 0,
// 0, 1.
json lineRecord(int line, const std::array<std::uint8_t, 4>& r) {
  return {{"line", line},
          {"state", r[0]},
          {"bytes", {r[0], r[1], r[2], r[3]}},
          {"callerFlag", r[0] == kStateWithCaller && (r[3] & 1) != 0}};
}

}  // namespace

CtiServer::CtiServer(CtiSettings settings) : settings_(std::move(settings)) {}

CtiServer::~CtiServer() { stop(); }

bool CtiServer::start(Post post, std::string* error) {
  const auto fail = [&](const std::string& what) {
    // Reports errno from the step that failed and closes any listener opened so far, so start can
    // be called again.
    if (error != nullptr) *error = what + ": " + std::strerror(errno);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  post_ = std::move(post);
  const std::string where = hostPort(settings_.listen, settings_.port);
  const std::optional<ListenAddress> address = parseListenAddress(settings_.listen, settings_.port);
  if (!address) {
    // An unusable address sets no errno of its own, so EINVAL gives the message a matching cause.
    errno = EINVAL;
    return fail("listen address " + settings_.listen);
  }
  const int family = address->address.ss_family;
  listenFd_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("cannot listen on " + where);
  const int one = 1, zero = 0;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // "::" takes IPv4 clients as well, whatever the system's default.
  if (family == AF_INET6) ::setsockopt(listenFd_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    return fail("cannot listen on " + where);
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
  // Reads the port actually bound, which differs from the setting when port 0 let the system
  // choose.
  port_ = ntohs(family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                   : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  int pipeFds[2];
  // The self-pipe is non-blocking, so wake never blocks and run can drain it until it is empty.
  if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) return fail("pipe");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  stopping_ = false;
  // The thread starts last, once every descriptor it polls exists.
  thread_ = std::thread([this] { run(); });
  return true;
}

void CtiServer::stop() {
  // Only a running thread is told to stop. The descriptors are closed after the join and set to
  // -1, so stop can run again from the destructor.
  if (thread_.joinable()) {
    stopping_ = true;
    wake();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  for (auto& [id, c] : clients_) ::close(c.fd);
  clients_.clear();
  for (int* fd : {&listenFd_, &wakeRead_, &wakeWrite_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void CtiServer::wake() {
  if (wakeWrite_ < 0) return;
  const char b = 1;
  // A full pipe already means "wake up".
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &b, 1);
}

void CtiServer::run() {
  // While no descriptor is left the pending client stays pending and the
  // listener stays readable: it is left out of the poll for a while.
  constexpr auto kAcceptPause = std::chrono::seconds(1);
  using Clock = std::chrono::steady_clock;
  // A zero time point means accepting is on from the start.
  auto acceptResume = Clock::time_point{};
  try {
    while (!stopping_) {
      const auto now = Clock::now();
      const bool accepting = now >= acceptResume;
      std::optional<Clock::time_point> wakeAt;
      if (!accepting) wakeAt = acceptResume;
      // poll ignores a negative descriptor, which keeps the listener out while accepting is
      // paused. Index 0 is the listener, index 1 the pipe, and the clients follow in the order of
      // ids.
      std::vector<pollfd> fds{{accepting ? listenFd_ : -1, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      std::vector<std::uint64_t> ids;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [id, c] : clients_) {
          // POLLOUT is asked for only while output waits; otherwise poll would return at once for
          // every writable socket.
          const short events = static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT));
          fds.push_back({c.fd, events, 0});
          ids.push_back(id);
        }
        // The command's deadline counts only while the link is up, matching expireLocked.
        if (current_ && linkUp_ && (!wakeAt || current_->deadline < *wakeAt)) {
          wakeAt = current_->deadline;
        }
      }
      // Rounding up keeps poll from waking just before the deadline: with 1.2 ms left it waits 2
      // ms. A past deadline gives 0, and no deadline gives -1, waiting without end.
      const int timeoutMs =
          wakeAt ? static_cast<int>(std::max<std::int64_t>(
                       0, std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count()))
                 : -1;
      // Any poll error other than an interrupted call ends the thread.
      if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
      if (stopping_) break;
      if (fds[1].revents != 0) {
        char buf[256];
        // Draining every wake byte makes the pipe readable again only after a new wake.
        while (::read(wakeRead_, buf, sizeof buf) > 0) {
        }
      }
      if ((fds[0].revents & POLLIN) && !acceptClients()) {
        // When the system is out of descriptors or memory, the listener is left out for
        // kAcceptPause rather than spinning.
        acceptResume = Clock::now() + kAcceptPause;
      }

      std::vector<std::pair<std::uint64_t, std::string>> lines;
      std::vector<std::intptr_t> posts;
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < ids.size(); ++i) {
          // Clients may have changed while poll ran without the lock, so each one is found again
          // by id, and one that is gone is skipped.
          const auto it = clients_.find(ids[i]);
          const short revents = fds[i + 2].revents;
          if (it == clients_.end() || revents == 0) continue;
          if (revents & (POLLIN | POLLHUP | POLLERR)) readClient(it->first, it->second, lines);
          if (revents & POLLOUT) writeClient(it->second);
        }
        if (const auto lParam = expireLocked(Clock::now())) posts.push_back(*lParam);
      }
      // Lines are handled after the lock is released, because handleLine takes mutex_ itself.
      for (const auto& [client, line] : lines) {
        if (const auto lParam = handleLine(client, line)) posts.push_back(*lParam);
      }
      // The agent's door is called without our lock held.
      for (const std::intptr_t lParam : posts) post_(lParam);

      std::lock_guard lock(mutex_);
      // Clients marked closing are closed only here, after the reading, writing and replies of
      // this round.
      for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->second.closing) {
          ::close(it->second.fd);
          it = clients_.erase(it);
        } else {
          ++it;
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "XAPISrvr: server stopped: %s\n", e.what());
  }
}

// Accepts until no client is pending. It returns false only when the system is out of descriptors
// or memory, and true for any other failure, such as accept4 having nothing to return.
bool CtiServer::acceptClients() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    }
    std::lock_guard lock(mutex_);
    const std::optional<norva::IpAddress> address = addressOf(peer);
    // Clients from an address that is not allowed, or beyond maxClients, are closed at once with
    // nothing sent.
    if (!address || !settings_.allows(*address) || clients_.size() >= settings_.maxClients) {
      ::close(fd);
      continue;
    }
    Client& c = clients_[nextClient_++];
    c.fd = fd;
    // A new client first gets the whole current picture.
    sendPictureLocked(c);
  }
}

void CtiServer::readClient(std::uint64_t id, Client& c,
                           std::vector<std::pair<std::uint64_t, std::string>>& lines) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      c.in.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A read of 0 is the peer's orderly close; any error other than would-block or an interruption
    // also closes the client.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.closing = true;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  std::size_t start = 0;
  for (std::size_t nl; (nl = c.in.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = c.in.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // CRLF and LF both end a line, and empty lines are dropped; lines completed before a close are
    // still handled.
    if (!line.empty()) lines.emplace_back(id, std::move(line));
  }
  c.in.erase(0, start);
  // Bytes after the last newline wait for the rest of their line, up to kMaxLine.
  if (c.in.size() > kMaxLine) c.closing = true;  // no end in sight: not a client of ours
}

void CtiServer::writeClient(Client& c) {
  std::size_t sent = 0;
  while (sent < c.out.size()) {
    // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE in the process.
    const ssize_t n = ::send(c.fd, c.out.data() + sent, c.out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) c.closing = true;
      break;
    }
  }
  // Sent bytes leave the queue, and the rest waits for the next POLLOUT.
  c.out.erase(0, sent);
}

void CtiServer::sendLocked(Client& c, const json& message) { queueLocked(c, dumpLine(message)); }

void CtiServer::queueLocked(Client& c, const std::string& line) {
  // Nothing more is queued for a client that is on its way out.
  if (c.closing) return;
  if (c.out.size() + line.size() > settings_.maxQueueBytes) {
    // It does not read: the others must not wait for it, nor our memory grow.
    c.closing = true;
    c.out.clear();
    return;
  }
  c.out += line;
}

void CtiServer::broadcastLocked(const json& message) {
  if (clients_.empty()) return;
  const std::string line = dumpLine(message);  // once, not once per client
  for (auto& [id, c] : clients_) queueLocked(c, line);
}

json CtiServer::statesLocked(const std::vector<int>* only) const {
  json lines = json::array();
  if (only == nullptr) {
    for (std::size_t i = 0; i < states_->size(); ++i) {
      lines.push_back(lineRecord(static_cast<int>(i), (*states_)[i]));
    }
  } else {
    for (const int i : *only) lines.push_back(lineRecord(i, (*states_)[static_cast<std::size_t>(i)]));
  }
  // "full" tells clients whether the list replaces all lines or holds only the changed ones.
  return {{"type", "states"}, {"full", only == nullptr}, {"lines", std::move(lines)}};
}

void CtiServer::sendPictureLocked(Client& c) {
  // The order is the greeting, the link state, then each cached part, so a new client starts from
  // the same state as the clients that followed the broadcasts.
  sendLocked(c, {{"type", "hello"}, {"server", "XAPISrvr"}, {"protocol", kProtocol}});
  sendLocked(c, {{"type", "link"}, {"up", linkUp_}});
  if (info_) sendLocked(c, *info_);
  if (lines_) sendLocked(c, *lines_);
  if (states_) sendLocked(c, statesLocked(nullptr));
  for (const auto& [line, number] : callers_) {
    sendLocked(c, {{"type", "caller"}, {"line", line}, {"number", number}});
  }
  if (front_) sendLocked(c, *front_);
}

void CtiServer::putLines(int count, const char* lines) {
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    // Each line's number is a 4-byte field, read up to its first NUL.
    list.push_back({{"line", i}, {"number", pbxText(lines + 4 * i, 4)}});
  }
  {
    std::lock_guard lock(mutex_);
    lines_ = json{{"type", "lines"}, {"lines", std::move(list)}};
    broadcastLocked(*lines_);
  }
  wake();
}

void CtiServer::putInfo(const std::uint8_t* info7) {
  char version[16];
  // E.g. the bytes 0x02 and 0x05 give the version "2.05".
  std::snprintf(version, sizeof version, "%X.%02X", info7[0], info7[1]);
  json bytes = json::array();
  for (int i = 0; i < 7; ++i) bytes.push_back(info7[i]);
  {
    std::lock_guard lock(mutex_);
    info_ = json{{"type", "info"}, {"version", version}, {"lineOffset", info7[2]}, {"bytes", bytes}};
    broadcastLocked(*info_);
  }
  wake();
}

void CtiServer::putStates(int count, const std::uint8_t* records) {
  // A negative count is taken as no lines.
  std::vector<std::array<std::uint8_t, 4>> now(static_cast<std::size_t>(std::max(count, 0)));
  for (std::size_t i = 0; i < now.size(); ++i) std::memcpy(now[i].data(), records + 4 * i, 4);
  {
    std::lock_guard lock(mutex_);
    // A first report or a change in the line count sends the full list; otherwise only the lines
    // whose four bytes changed are sent.
    if (!states_ || states_->size() != now.size()) {
      states_ = std::move(now);
      broadcastLocked(statesLocked(nullptr));
    } else {
      std::vector<int> changed;
      for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] != (*states_)[i]) changed.push_back(static_cast<int>(i));
      }
      // With no change, nothing is sent and nothing is woken.
      if (changed.empty()) return;
      states_ = std::move(now);
      broadcastLocked(statesLocked(&changed));
    }
  }
  wake();
}

void CtiServer::putClip(int line, const char* number) {
  const std::string text = norva::cp1250ToUtf8(number);
  {
    std::lock_guard lock(mutex_);
    // The number is kept per line, so a client that connects later also gets it.
    callers_[line] = text;
    broadcastLocked({{"type", "caller"}, {"line", line}, {"number", text}});
  }
  wake();
}

void CtiServer::putFront(int lineOffset, const std::uint8_t* data, int length) {
  json bytes = json::array();
  for (int i = 0; i < length; ++i) bytes.push_back(data[i]);
  json message{{"type", "queue"}, {"lineOffset", lineOffset}, {"data", std::move(bytes)}};
  {
    std::lock_guard lock(mutex_);
    // It comes with every line-state poll; only a change is news.
    if (front_ == message) return;
    front_ = std::move(message);
    broadcastLocked(*front_);
  }
  wake();
}

void CtiServer::putAccLine(const char* text) {
  {
    std::lock_guard lock(mutex_);
    // Accounting lines are passed on but not cached, so a client that connects later does not get
    // earlier ones.
    broadcastLocked({{"type", "accounting"}, {"text", norva::cp1250ToUtf8(text)}});
  }
  wake();
}

std::optional<std::intptr_t> CtiServer::handleLine(std::uint64_t client, const std::string& line) {
  // The line is parsed before the lock is taken, since parsing touches no shared state.
  CtiCommand c = parseCtiCommand(line);
  std::lock_guard lock(mutex_);
  if (c.ok && !linkUp_) {
    c.ok = false;
    c.error = kLinkDown;
  }
  // The current command counts towards the limit along with the waiting ones.
  if (c.ok && waiting_.size() + (current_ ? 1 : 0) >= kMaxPendingCommands) {
    c.ok = false;
    c.error = "too many commands waiting";
  }
  if (!c.ok) {
    json e{{"type", "error"}, {"id", c.id}, {"error", c.error}};
    // The command name is added only when parsing got that far.
    if (!c.name.empty()) e["command"] = c.name;
    sendToLocked(client, std::move(e));
    return std::nullopt;
  }
  waiting_.push_back(Pending{c.record, client, std::move(c.id), std::move(c.name)});
  return nextCommandLocked();
}

std::optional<std::intptr_t> CtiServer::nextCommandLocked() {
  if (current_ || waiting_.empty()) return std::nullopt;
  // Only one command is with the agent at a time, and its deadline starts now.
  current_ = Current{std::move(waiting_.front()), nextParam_, false,
                     std::chrono::steady_clock::now() + settings_.resultTimeout};
  waiting_.pop_front();
  // After INT_MAX the counter goes back to 1, so an lParam stays positive and fits an int.
  nextParam_ = nextParam_ == INT_MAX ? 1 : nextParam_ + 1;
  return current_->lParam;
}

void CtiServer::sendToLocked(std::uint64_t client, json message) {
  const auto it = clients_.find(client);
  // A client that has left gets nothing, and the message is dropped.
  if (it != clients_.end()) sendLocked(it->second, message);
}

std::optional<std::intptr_t> CtiServer::finishLocked(const json& message) {
  // The reply goes to the client that sent the command, and finishing frees the slot so the next
  // command can start.
  sendToLocked(current_->command.client, message);
  current_.reset();
  return nextCommandLocked();
}

std::optional<std::intptr_t> CtiServer::expireLocked(std::chrono::steady_clock::time_point now) {
  // While the link is down, no command times out.
  if (!current_ || !linkUp_ || now < current_->deadline) return std::nullopt;
  const Pending& p = current_->command;
  return finishLocked({{"type", "error"}, {"id", p.id}, {"command", p.command},
                       {"error", "no outcome from the agent in time"}});
}

void CtiServer::takeCommand(int lParam, TStates* out) {
  {
    std::lock_guard lock(mutex_);
    // A stale lParam, or a command that was already taken, gets code 255 so the agent does
    // nothing; each record is handed out only once.
    if (!current_ || current_->lParam != lParam || current_->taken) {
      *out = TStates{};
      out->code = 255;  // nothing of ours: the agent leaves it
      return;
    }
    current_->taken = true;
    *out = current_->command.record;
    const Pending& p = current_->command;
    sendToLocked(p.client, {{"type", "ack"}, {"id", p.id}, {"command", p.command}});
  }
  // Wakes the loop so the ack gets written.
  wake();
}

void CtiServer::putResult(int lParam, int outcome) {
  std::optional<std::intptr_t> next;
  {
    std::lock_guard lock(mutex_);
    if (!current_ || current_->lParam != lParam) return;  // given up on already
    const Pending& p = current_->command;
    json message{{"id", p.id}, {"command", p.command}};
    // Outcomes from 0 to 255 are the PBX's status; anything else is one of the agent's failures,
    // named when it is known.
    if (outcome >= 0 && outcome <= 255) {
      message["type"] = "result";
      message["status"] = outcome;
    } else {
      message["type"] = "error";
      message["error"] = outcome == norva::xapi::kOutcomeNoAnswer     ? "the PBX did not answer in time"
                         : outcome == norva::xapi::kOutcomeQueueFull  ? "the agent's request queue is full"
                         : outcome == norva::xapi::kOutcomeNothingSent ? "the agent had nothing to send"
                                                                       : "the agent could not carry it out";
    }
    next = finishLocked(message);
  }
  wake();
  // The next command is posted after the lock is released.
  if (next) post_(*next);
}

void CtiServer::putLink(bool up) {
  {
    std::lock_guard lock(mutex_);
    if (linkUp_ == up) return;
    linkUp_ = up;
    broadcastLocked({{"type", "link"}, {"up", up}});
    if (up && current_) {
      // Time spent with the link down does not count against the command that is with the agent.
      current_->deadline = std::chrono::steady_clock::now() + settings_.resultTimeout;
    }
    if (!up) {
      // What would wait for a link nobody knows will come back is refused
      // now; the command with the agent still ends with its outcome.
      for (const Pending& p : waiting_) {
        sendToLocked(p.client, {{"type", "error"}, {"id", p.id}, {"command", p.command},
                                {"error", kLinkDown}});
      }
      waiting_.clear();
    }
  }
  wake();
}

}  // namespace xapisrvr
