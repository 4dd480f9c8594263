#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream_socket.h"
#include "platform/timer.h"

namespace norva::test {

// A TCP connection in memory. The test plays the device server: it accepts
// or refuses an attempt, sends bytes and drops the connection. With
// autoAnswer, attempts are answered by themselves after answerDelayMs of
// virtual time, accepted while serverUp and refused otherwise.
class FakeStreamSocket : public StreamSocket {
 public:
  enum class State { Closed, Connecting, Connected };

  void connectTo(const std::string& host, int port, const KeepAlive& keepAlive) override {
    state = State::Connecting;
    this->host = host;
    this->port = port;
    this->keepAlive = keepAlive;
    ++attempts;
    written.clear();
    incoming.clear();
    if (autoTimer_) {
      autoTimer_->setInterval(answerDelayMs);
      autoTimer_->setEnabled(true);
    }
  }
  void close() override {
    if (state != State::Closed) ++closes;
    state = State::Closed;
    if (autoTimer_) autoTimer_->setEnabled(false);
  }
  int read(std::uint8_t* buffer, int count) override {
    int n = 0;
    while (n < count && !incoming.empty()) {
      buffer[n++] = incoming.front();
      incoming.pop_front();
    }
    return n;
  }
  void write(const std::uint8_t* data, int count) override {
    written.insert(written.end(), data, data + count);
    if (onWrite) onWrite(data, count);
  }
  void flush() override { flushedAt.push_back(written.size()); }
  std::int64_t bytesToWrite() const override { return unsent; }

  // The server's side.
  void accept() {
    state = State::Connected;
    if (onConnected) onConnected();
  }
  void refuse(const std::string& reason = "Connection refused", int code = 0) {
    state = State::Closed;
    if (onClosed) onClosed(reason, code);
  }
  void drop(const std::string& reason = "The remote host closed the connection") {
    refuse(reason, 1);
  }
  void receive(const std::vector<std::uint8_t>& bytes) {
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    if (onReadyRead) onReadyRead();
  }
  // Hands over what the agent wrote so far, and forgets it.
  std::vector<std::uint8_t> take() {
    std::vector<std::uint8_t> out;
    out.swap(written);
    return out;
  }

  void answerAttempts(TimerFactory& timers) {
    autoTimer_ = timers.createTimer();
    autoTimer_->setCallback([this] {
      autoTimer_->setEnabled(false);
      if (state != State::Connecting) return;
      if (serverUp) {
        accept();
      } else {
        refuse();
      }
    });
  }

  // What the agent writes, as it writes it (the server's side).
  std::function<void(const std::uint8_t*, int)> onWrite;
  State state = State::Closed;
  std::string host;
  int port = 0;
  KeepAlive keepAlive;
  int attempts = 0;
  int closes = 0;
  std::int64_t unsent = 0;
  bool serverUp = true;
  int answerDelayMs = 5;
  std::vector<std::uint8_t> written;
  // The size of `written` at each flush.
  std::vector<std::size_t> flushedAt;
  std::deque<std::uint8_t> incoming;

 private:
  std::unique_ptr<Timer> autoTimer_;
};

}  // namespace norva::test
