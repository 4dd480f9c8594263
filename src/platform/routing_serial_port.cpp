#include "platform/routing_serial_port.h"

#include "platform/device_url.h"

namespace norva {

RoutingSerialPort::RoutingSerialPort(SerialPort& local, SerialPort& network, Resolver resolve)
    : local_(local), network_(network), resolve_(std::move(resolve)) {
  for (SerialPort* port : {&local_, &network_}) {
    port->onRxChar = [this, port](int count) {
      if (port == active_ && onRxChar) onRxChar(count);
    };
    port->onFailure = [this, port](const std::string& reason) {
      if (port == active_ && onFailure) onFailure(reason);
    };
  }
}

RoutingSerialPort::~RoutingSerialPort() {
  for (SerialPort* port : {&local_, &network_}) {
    port->onRxChar = nullptr;
    port->onFailure = nullptr;
  }
}

void RoutingSerialPort::open() {
  if (isOpen()) throw ECommError(comm_msg::kAlreadyOpen, -1);
  const std::string path = resolve_ ? resolve_(deviceName()) : deviceName();
  SerialPort& port = hasDeviceUrlScheme(path) ? network_ : local_;
  // The other one may still be retrying a device it lost: it is not wanted.
  SerialPort& other = &port == &local_ ? network_ : local_;
  other.close();
  active_ = &port;
  port.setDeviceName(path);
  copyLineSettingsTo(port);
  port.open();
}

void RoutingSerialPort::close() {
  if (active_ != nullptr) active_->close();
}

int RoutingSerialPort::write(const std::uint8_t* data, int count) {
  // Called for every byte of a frame: the port it goes to checks that it is
  // open (and throws) itself.
  if (active_ == nullptr) throw ECommError(comm_msg::kWrite, -1);
  return active_->write(data, count);
}

void RoutingSerialPort::flush() {
  if (isOpen()) active_->flush();
}

void RoutingSerialPort::purgeTransmit() {
  if (isOpen()) active_->purgeTransmit();
}

int RoutingSerialPort::read(std::uint8_t* buffer, int count) {
  return isOpen() ? active_->read(buffer, count) : 0;
}

void RoutingSerialPort::lineSettingsChanged() {
  if (isOpen()) copyLineSettingsTo(*active_);
}

void RoutingSerialPort::copyLineSettingsTo(SerialPort& port) const {
  // Each setter applies at once on an open port; one that already holds the
  // value sends nothing new (the device-server port sends only changes).
  if (port.baudRate() != baudRate()) port.setBaudRate(baudRate());
  if (port.databits() != databits()) port.setDatabits(databits());
  if (port.parity() != parity()) port.setParity(parity());
  if (port.stopbits() != stopbits()) port.setStopbits(stopbits());
}

}  // namespace norva
