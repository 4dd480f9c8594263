#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace norva {

// The client side of a Telnet connection to a serial device server with the
// COM-PORT-OPTION of RFC 2217: it escapes data, answers the server's option
// negotiation, and sets the server's line. It keeps no time and does no I/O:
// whatever is to be sent to the server is appended to an output buffer.
//
// Choices where the RFCs leave room:
// * Binary transmission is asked for in both directions and data is always
//   sent 8-bit clean (no CR NUL stuffing): the PBX protocol needs it, and a
//   server that refuses binary mode cannot carry it anyway.
// * Accepted options: binary and suppress-go-ahead both ways, and the
//   COM-PORT-OPTION on our side. Every other option is refused.
// * The line settings go out once the server agreed to the option (all four
//   then, later only those that changed); before that they are kept.
// * PURGE-DATA goes out only when data was sent since the last purge: a
//   noisy line would otherwise cost one command per noise byte.
// * Sub-negotiations longer than kMaxSubnegotiation bytes are skipped whole.
class Rfc2217Codec {
 public:
  using Bytes = std::vector<std::uint8_t>;

  static constexpr std::uint8_t kSe = 240;
  static constexpr std::uint8_t kSb = 250;
  static constexpr std::uint8_t kWill = 251;
  static constexpr std::uint8_t kWont = 252;
  static constexpr std::uint8_t kDo = 253;
  static constexpr std::uint8_t kDont = 254;
  static constexpr std::uint8_t kIac = 255;

  static constexpr std::uint8_t kOptBinary = 0;
  static constexpr std::uint8_t kOptSuppressGoAhead = 3;
  static constexpr std::uint8_t kOptComPort = 44;

  // COM-PORT-OPTION commands from the client; the server answers with the
  // same number plus kServerOffset.
  static constexpr std::uint8_t kSignature = 0;
  static constexpr std::uint8_t kSetBaudRate = 1;
  static constexpr std::uint8_t kSetDataSize = 2;
  static constexpr std::uint8_t kSetParity = 3;
  static constexpr std::uint8_t kSetStopSize = 4;
  static constexpr std::uint8_t kPurgeData = 12;
  static constexpr std::uint8_t kServerOffset = 100;
  // PURGE-DATA value: the server's buffer of data on its way to the line.
  static constexpr std::uint8_t kPurgeServerTransmit = 2;

  static constexpr std::size_t kMaxSubnegotiation = 64;
  static constexpr const char* kSignatureText = "Norva Agent";

  // Values as the option carries them: parity 1 none, 2 odd, 3 even, 4 mark,
  // 5 space; stop size 1 one, 2 two, 3 one and a half.
  struct LineSettings {
    std::uint32_t baud = 9600;
    std::uint8_t dataSize = 8;
    std::uint8_t parity = 1;
    std::uint8_t stopSize = 1;
    bool operator==(const LineSettings&) const = default;
  };

  // What the server said its line is set to.
  struct Reported {
    std::optional<std::uint32_t> baud;
    std::optional<std::uint8_t> dataSize;
    std::optional<std::uint8_t> parity;
    std::optional<std::uint8_t> stopSize;
    bool operator==(const Reported&) const = default;
  };

  enum class ComPort { Pending, Agreed, Refused };

  // Starts a new connection: forgets the last one and asks for binary mode
  // both ways and for the COM-PORT-OPTION.
  void begin(Bytes& out);

  // Data for the line, with every 0xFF doubled.
  void encode(const std::uint8_t* data, std::size_t count, Bytes& out);
  // The line settings wanted; sent as soon as (and as far as) they can be.
  void setLineSettings(const LineSettings& settings, Bytes& out);
  // Discards what the server has not yet put on the line.
  void purgeTransmit(Bytes& out);

  // Bytes from the server: line data goes to `data`, answers to `out`.
  void decode(const std::uint8_t* bytes, std::size_t count, Bytes& data, Bytes& out);

  ComPort comPort() const;
  const Reported& reported() const { return reported_; }

 private:
  // Per option and side, after RFC 1143 without its queue bit: a request of
  // ours that is not yet answered is WantYes.
  enum class Q : std::uint8_t { No, Yes, WantYes };
  enum class State : std::uint8_t { Data, Iac, Option, SbOption, SbData, SbIac };

  void step(std::uint8_t b, Bytes& data, Bytes& out);
  void command(std::uint8_t b);
  void negotiate(std::uint8_t verb, std::uint8_t option, Bytes& out);
  void subnegotiation(Bytes& out);
  void sendSettings(Bytes& out);
  void sendComPort(std::uint8_t command, const std::uint8_t* value, std::size_t count, Bytes& out);

  static bool weMay(std::uint8_t option);
  static bool theyMay(std::uint8_t option);

  std::array<Q, 256> us_{};
  std::array<Q, 256> them_{};
  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  std::uint8_t sbOption_ = 0;
  std::vector<std::uint8_t> sb_;
  bool sbTooLong_ = false;
  bool asked_ = false;
  bool dataSincePurge_ = false;
  LineSettings wanted_{};
  std::optional<LineSettings> sent_;
  Reported reported_{};
};

}  // namespace norva
