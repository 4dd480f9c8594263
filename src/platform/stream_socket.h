#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace norva {

// One outgoing TCP connection at a time, on the agent's loop. Nothing here
// waits: connecting, sending and closing go on in the background and their
// outcome comes back as events.
class StreamSocket {
 public:
  // How a silent or vanished peer is noticed: keep-alive probes on an idle
  // connection, and a bound on how long sent data may stay unacknowledged.
  struct KeepAlive {
    int idleSeconds = 0;
    int intervalSeconds = 0;
    int probes = 0;
    int unacknowledgedMs = 0;
  };

  virtual ~StreamSocket() = default;

  // Looks the host up and connects; onConnected or onClosed follows. An
  // earlier connection is dropped first, without events.
  virtual void connectTo(const std::string& host, int port, const KeepAlive& keepAlive) = 0;
  // Hands what is still queued to the system and ends the connection; no
  // event follows.
  virtual void close() = 0;
  // Reads up to count bytes that have arrived; 0 when none are there.
  virtual int read(std::uint8_t* buffer, int count) = 0;
  // Queues bytes for sending on the connected socket.
  virtual void write(const std::uint8_t* data, int count) = 0;
  // Hands what is queued to the system now, as far as it takes it without
  // waiting; the rest goes when the loop next finds the socket writable.
  virtual void flush() = 0;
  // Bytes queued and not yet handed to the system.
  virtual std::int64_t bytesToWrite() const = 0;

  std::function<void()> onConnected;
  std::function<void()> onReadyRead;
  // The connection could not be made or has ended (refused, reset, closed
  // by the peer). The socket is closed before the call.
  std::function<void(const std::string& reason, int code)> onClosed;
};

}  // namespace norva
