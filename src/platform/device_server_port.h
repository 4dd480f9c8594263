#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_url.h"
#include "platform/rfc2217_codec.h"
#include "platform/serial_port.h"
#include "platform/stream_socket.h"

namespace norva {

class Timer;
class TimerFactory;

// The PBX line on a serial device server: the device name is a URL
// ("tcp://host:port" raw, "rfc2217://host:port" with the server's line set
// from the port's settings). It behaves like the serial port towards the
// agent without ever waiting:
//
// * open() returns at once and the connection is made in the background;
//   what the agent writes meanwhile waits and goes out once it is made (for
//   RFC 2217 once the server has answered the option, so the first frame
//   already goes at the right speed).
// * A connection that cannot be made within kConnectTimeoutMs, or that
//   ends, is a failure (onFailure, the port closed), like a vanished device.
// * After a failure the port keeps one connection attempt going: open()
//   succeeds once an attempt has connected; until then it fails and starts
//   the next attempt when the last one has failed. The agent's retry then
//   gives one attempt per retry and one success when the server is back.
class DeviceServerPort : public SerialPort {
 public:
  static constexpr int kConnectTimeoutMs = 5000;
  static constexpr int kNegotiationTimeoutMs = 2000;
  // Bytes waiting to be sent, beyond which a write reports a time-out.
  static constexpr std::int64_t kMaxBacklog = 64 * 1024;

  DeviceServerPort(StreamSocket& socket, TimerFactory& timers);
  ~DeviceServerPort() override;

  void open() override;
  void close() override;
  bool isOpen() const override { return open_; }
  int write(const std::uint8_t* data, int count) override;
  void flush() override;
  void purgeTransmit() override;
  int read(std::uint8_t* buffer, int count) override;

  // How the socket is asked to notice a dead server.
  static StreamSocket::KeepAlive keepAlive();

 protected:
  void lineSettingsChanged() override;

 private:
  enum class Link { None, Connecting, Up };

  void connect(const DeviceUrl& url);
  void dropLink();
  void fail(const std::string& reason, int code);
  void onConnected();
  void onReadyRead();
  void onTimer();
  void becomeReady();
  void pushLineSettings();
  void sendScratch();
  Rfc2217Codec::LineSettings wireSettings() const;
  bool rfc2217() const { return url_.kind == DeviceUrl::Kind::Rfc2217; }

  StreamSocket& socket_;
  std::unique_ptr<Timer> timer_;
  Rfc2217Codec codec_;
  DeviceUrl url_;
  Link link_ = Link::None;
  bool open_ = false;        // the agent holds the port open
  bool recovering_ = false;  // it failed under the agent; attempts go on
  bool ready_ = false;       // data may go out on the connection
  int lastCode_ = -1;
  std::vector<std::uint8_t> pending_;   // written before the connection was ready
  std::vector<std::uint8_t> received_;  // line data not yet read by the agent
  std::vector<std::uint8_t> scratch_;   // bytes on their way to the socket
};

}  // namespace norva
