#pragma once

#include <QSerialPort>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace norva {

// The serial port over QSerialPort (termios); the device name is the path.
// Opening checks that the path is a character device and takes the line
// exclusively; received data and failures arrive on the agent's thread.
// The bytes of a frame are gathered until flush, which writes them to the
// device at once when nothing is queued before them; QSerialPort's own queue,
// which sends only when the loop next finds the device writable, takes what
// the device does not.
class QtSerialPort final : public SerialPort {
 public:
  static constexpr int kWriteTimeoutMs = 1000;
  static constexpr int kWriteBufSize = 2048;

  QtSerialPort();
  ~QtSerialPort() override;

  void open() override;
  void close() override;
  bool isOpen() const override;
  int write(const std::uint8_t* data, int count) override;
  void flush() override;
  void purgeTransmit() override;
  int read(std::uint8_t* buffer, int count) override;

 protected:
  void lineSettingsChanged() override;

 private:
  void applyLineSettings();
  // Hands the gathered bytes on; false when the queue did not drain in time.
  bool flushQueued();
  void fail(const std::string& reason);

  std::unique_ptr<QSerialPort> port_;
  bool failing_ = false;
  std::vector<std::uint8_t> frame_;  // written since the last flush
};

}  // namespace norva
