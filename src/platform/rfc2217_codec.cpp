/*
 * Speaks Telnet option negotiation and RFC 2217 com-port control for the client side of a
 * device-server link. begin resets all state and asks for binary both ways and for the com-port
 * option. decode then feeds each received byte through the step state machine, putting data in
 * data and replies in out, while encode escapes outgoing data. Each option keeps a state for each
 * direction: us_ for our side, them_ for the server's. Line settings are sent only once the server
 * agrees to com-port.
 */
#include "platform/rfc2217_codec.h"

#include <cstring>

namespace norva {

// A server that offers com-port on its own side is refused: theyMay leaves it out.
bool Rfc2217Codec::weMay(std::uint8_t option) {
  return option == kOptBinary || option == kOptSuppressGoAhead || option == kOptComPort;
}

bool Rfc2217Codec::theyMay(std::uint8_t option) {
  return option == kOptBinary || option == kOptSuppressGoAhead;
}

void Rfc2217Codec::begin(Bytes& out) {
  us_.fill(Q::No);
  them_.fill(Q::No);
  state_ = State::Data;
  sb_.clear();
  sbTooLong_ = false;
  dataSincePurge_ = false;
  sent_.reset();
  reported_ = {};
  asked_ = true;
  us_[kOptBinary] = Q::WantYes;
  them_[kOptBinary] = Q::WantYes;
  us_[kOptComPort] = Q::WantYes;
  out.insert(out.end(), {kIac, kWill, kOptBinary, kIac, kDo, kOptBinary, kIac, kWill, kOptComPort});
}

Rfc2217Codec::ComPort Rfc2217Codec::comPort() const {
  switch (us_[kOptComPort]) {
    case Q::Yes: return ComPort::Agreed;
    case Q::WantYes: return ComPort::Pending;
    case Q::No: break;
  }
  // No with asked_ set means our request was turned down: negotiate moves WantYes to No on DONT.
  return asked_ ? ComPort::Refused : ComPort::Pending;
}

void Rfc2217Codec::encode(const std::uint8_t* data, std::size_t count, Bytes& out) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
  // Marks that the server may hold data of ours, so a later purgeTransmit has something to
  // discard.
  if (count > 0) dataSincePurge_ = true;
}

void Rfc2217Codec::setLineSettings(const LineSettings& settings, Bytes& out) {
  wanted_ = settings;
  // Before agreement the settings are only stored; negotiate sends them once com-port becomes Yes.
  if (us_[kOptComPort] == Q::Yes) sendSettings(out);
}

void Rfc2217Codec::purgeTransmit(Bytes& out) {
  if (us_[kOptComPort] != Q::Yes || !dataSincePurge_) return;
  dataSincePurge_ = false;
  sendComPort(kPurgeData, &kPurgeServerTransmit, 1, out);
}

void Rfc2217Codec::sendSettings(Bytes& out) {
  const LineSettings& w = wanted_;
  if (!sent_ || sent_->baud != w.baud) {
    // Big-endian: 115200 (0x0001C200) goes out as 00 01 C2 00.
    const std::uint8_t baud[4] = {static_cast<std::uint8_t>(w.baud >> 24),
                                  static_cast<std::uint8_t>(w.baud >> 16),
                                  static_cast<std::uint8_t>(w.baud >> 8),
                                  static_cast<std::uint8_t>(w.baud)};
    sendComPort(kSetBaudRate, baud, 4, out);
  }
  if (!sent_ || sent_->dataSize != w.dataSize) sendComPort(kSetDataSize, &w.dataSize, 1, out);
  if (!sent_ || sent_->parity != w.parity) sendComPort(kSetParity, &w.parity, 1, out);
  if (!sent_ || sent_->stopSize != w.stopSize) sendComPort(kSetStopSize, &w.stopSize, 1, out);
  // Kept so that later calls send only the fields that changed.
  sent_ = w;
}

void Rfc2217Codec::sendComPort(std::uint8_t command, const std::uint8_t* value, std::size_t count,
                               Bytes& out) {
  out.insert(out.end(), {kIac, kSb, kOptComPort, command});
  // Inside a sub-negotiation 0xFF is doubled like data.
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(value[i]);
    if (value[i] == kIac) out.push_back(kIac);
  }
  out.insert(out.end(), {kIac, kSe});
}

void Rfc2217Codec::decode(const std::uint8_t* bytes, std::size_t count, Bytes& data, Bytes& out) {
  for (std::size_t i = 0; i < count; ++i) step(bytes[i], data, out);
}

// state_ carries over between decode calls, so a command split across two reads still parses.
void Rfc2217Codec::step(std::uint8_t b, Bytes& data, Bytes& out) {
  switch (state_) {
    case State::Data:
      if (b == kIac) {
        state_ = State::Iac;
      } else {
        data.push_back(b);
      }
      return;
    case State::Iac:
      if (b == kIac) {
        data.push_back(kIac);
        state_ = State::Data;
      } else {
        command(b);
      }
      return;
    case State::Option:
      negotiate(verb_, b, out);
      state_ = State::Data;
      return;
    case State::SbOption:
      sbOption_ = b;
      sb_.clear();
      sbTooLong_ = false;
      state_ = State::SbData;
      return;
    case State::SbData:
      if (b == kIac) {
        state_ = State::SbIac;
        return;
      }
      break;
    case State::SbIac:
      if (b == kSe) {
        state_ = State::Data;
        subnegotiation(out);
        return;
      }
      if (b != kIac) {
        // IAC and anything but SE or a doubled IAC: the sub-negotiation was
        // cut short; the byte is the command it was cut by.
        command(b);
        return;
      }
      state_ = State::SbData;
      break;
  }
  // A byte of sub-negotiation data.
  if (sb_.size() < kMaxSubnegotiation) {
    sb_.push_back(b);
  } else {
    // An overlong sub-negotiation drops its extra bytes, and subnegotiation then ignores it whole.
    sbTooLong_ = true;
  }
}

void Rfc2217Codec::command(std::uint8_t b) {
  // WILL, WONT, DO and DONT are consecutive codes; the option byte comes next.
  if (b >= kWill && b <= kDont) {
    verb_ = b;
    state_ = State::Option;
  } else if (b == kSb) {
    state_ = State::SbOption;
  } else {
    // NOP, data mark, break, go ahead and the like carry nothing for us.
    state_ = State::Data;
  }
}

void Rfc2217Codec::negotiate(std::uint8_t verb, std::uint8_t option, Bytes& out) {
  // WILL/WONT are the server speaking of its own side and are answered with DO/DONT; DO/DONT
  // concern our side and are answered with WILL/WONT.
  const bool theirSide = verb == kWill || verb == kWont;
  const bool enable = verb == kWill || verb == kDo;
  Q& q = theirSide ? them_[option] : us_[option];
  const bool acceptable = theirSide ? theyMay(option) : weMay(option);
  const std::uint8_t yes = theirSide ? kDo : kWill;
  const std::uint8_t no = theirSide ? kDont : kWont;

  if (enable) {
    if (q == Q::Yes) return;
    if (!acceptable) {
      // Refuse; a request of ours for it cannot be pending.
      out.insert(out.end(), {kIac, no, option});
      return;
    }
    // A reply goes out only when the server raised the option. From WantYes this is the answer to
    // our own request, and answering it again would start an endless exchange.
    if (q == Q::No) out.insert(out.end(), {kIac, yes, option});
    q = Q::Yes;
    if (!theirSide && option == kOptComPort) {
      // Clearing sent_ makes agreement send every setting afresh.
      sent_.reset();
      sendSettings(out);
    }
    return;
  }
  // A disable is acknowledged only if the option was on; WantYes becomes No, which comPort reads
  // as refused.
  if (q == Q::Yes) out.insert(out.end(), {kIac, no, option});
  q = Q::No;
}

void Rfc2217Codec::subnegotiation(Bytes& out) {
  // The first byte is the command and the rest is its value; server replies use the client code
  // plus kServerOffset.
  if (sbOption_ != kOptComPort || sbTooLong_ || sb_.empty()) return;
  const std::uint8_t cmd = sb_[0];
  const std::size_t n = sb_.size() - 1;
  const std::uint8_t* v = sb_.data() + 1;
  switch (cmd) {
    case kServerOffset + kSignature:
      // An empty signature is the server asking for ours.
      if (n == 0 && us_[kOptComPort] == Q::Yes) {
        sendComPort(kSignature, reinterpret_cast<const std::uint8_t*>(kSignatureText),
                    std::strlen(kSignatureText), out);
      }
      break;
    case kServerOffset + kSetBaudRate:
      // A value of the wrong length is ignored, and the last reported value stays.
      if (n == 4) {
        reported_.baud = (static_cast<std::uint32_t>(v[0]) << 24) |
                         (static_cast<std::uint32_t>(v[1]) << 16) |
                         (static_cast<std::uint32_t>(v[2]) << 8) | v[3];
      }
      break;
    case kServerOffset + kSetDataSize:
      if (n == 1) reported_.dataSize = v[0];
      break;
    case kServerOffset + kSetParity:
      if (n == 1) reported_.parity = v[0];
      break;
    case kServerOffset + kSetStopSize:
      if (n == 1) reported_.stopSize = v[0];
      break;
    default:
      // Line and modem state notices, flow control: nothing the agent uses.
      break;
  }
}

}  // namespace norva
