#pragma once

#include <functional>
#include <string>

#include "platform/serial_port.h"

namespace norva {

// The port the agent holds. At each open it looks up what the device name
// stands for and opens that on one of two ports: a device-server URL
// ("tcp://...", "rfc2217://...") on the network port, anything else (a
// device path) on the local serial port. Line settings, received data and
// failures pass through, so the agent never knows which one it talks to.
class RoutingSerialPort final : public SerialPort {
 public:
  using Resolver = std::function<std::string(const std::string& deviceName)>;

  RoutingSerialPort(SerialPort& local, SerialPort& network, Resolver resolve);
  ~RoutingSerialPort() override;

  void open() override;
  void close() override;
  bool isOpen() const override { return active_ != nullptr && active_->isOpen(); }
  int write(const std::uint8_t* data, int count) override;
  void flush() override;
  void purgeTransmit() override;
  int read(std::uint8_t* buffer, int count) override;

  // The port the last open went to (nullptr before the first).
  const SerialPort* active() const { return active_; }

 protected:
  void lineSettingsChanged() override;

 private:
  void copyLineSettingsTo(SerialPort& port) const;

  SerialPort& local_;
  SerialPort& network_;
  Resolver resolve_;
  SerialPort* active_ = nullptr;
};

}  // namespace norva
