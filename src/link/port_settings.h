#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva {

class SerialPort;

namespace port_settings {

enum class DcbParity { None, Odd, Even, Mark, Space };
enum class DcbStopBits { One, OneAndHalf, Two };
enum class DcbDtr { Off, On, Handshake };
enum class DcbRts { Off, On, Handshake, Toggle };

// What a device-control string gives; a field the string leaves out stays empty.
struct DeviceControl {
  std::optional<int> baud{};  // bits per second, abbreviations already expanded
  std::optional<DcbParity> parity{};
  std::optional<int> dataBits{};  // 5..8
  std::optional<DcbStopBits> stopBits{};
  std::optional<bool> xon{};   // XON/XOFF on both directions
  std::optional<bool> odsr{};  // output waits for DSR
  std::optional<bool> octs{};  // output waits for CTS
  std::optional<DcbDtr> dtr{};
  std::optional<DcbRts> rts{};
  std::optional<bool> idsr{};     // input needs DSR
  std::optional<bool> timeout{};  // infinite time-out processing ("to=")

  bool operator==(const DeviceControl&) const = default;
};

// Parses a device-control string with the Windows mode rules: the old form
// "9600,n,8,1[,x|,p]" or the new form "baud=9600 parity=n data=8 stop=1 ...".
// A string that breaks a rule is refused as a whole (nullopt).
std::optional<DeviceControl> BuildCommDCB(std::string_view text);

// Where the device name of a settings string ends: at the first ':', or for
// a device server's URL ("rfc2217://[::1]:4001:19200,N,8,1") at the first
// ':' after the URL's port. npos when there is no such ':'.
std::size_t deviceNameEnd(std::string_view settings);

// Applies a settings string such as "COM2:19200,N,8,1" to the port: the part
// before the device name's end becomes the device name, the rest sets the
// line settings it gives. Without ':' nothing changes, except that a device
// server's URL alone ("tcp://host:4001") names the device. Throws ECommError
// when the port is open (the device name cannot change then).
void Set(SerialPort& port, std::string_view settings);

// The settings string with the baud text between the device name's ':' and
// the first ',' replaced; a device server's URL alone gets ":" and the baud.
std::string withBaudText(const std::string& settings, const std::string& baudText);

// The rate a baud menu caption stands for; 9600 when it is not a number.
int baudFromCaption(const std::string& caption);

// The device name at the front of a settings string ("COM2", "/dev/ttyUSB0",
// "rfc2217://[::1]:4001"); empty when the string names none (no ':' and no
// device server's URL), as Set then changes nothing.
std::string deviceNameOf(std::string_view settings);

// The settings string with its device name replaced and its line settings
// kept; a string that has none gets kDefaultLine.
std::string withDeviceName(const std::string& settings, const std::string& name);
inline constexpr const char* kDefaultLine = "19200,N,8,1";

// What the port dialog offers: COM1 to COM4, then the other names of the
// [Devices] section, then the device `settings` names when it is none of
// these; each name once, compared without regard to case. `current` is the
// entry of the device `settings` names, -1 when it names none.
struct PortChoices {
  std::vector<std::string> names;
  int current = -1;
};
PortChoices portChoices(const std::string& settings,
                        const std::vector<std::pair<std::string, std::string>>& devices);

// The device path a device name opens: "/..." as it is, otherwise the
// configured device for the name, otherwise "COMn" as /dev/ttyS<n-1>.
std::string devicePathFor(const std::string& deviceName,
                          const std::vector<std::pair<std::string, std::string>>& devices);

}  // namespace port_settings
}  // namespace norva
