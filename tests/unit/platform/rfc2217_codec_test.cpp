/*
 * Tests Rfc2217Codec, which turns line data and port settings into the RFC 2217 Telnet stream and
 * decodes the server's stream back into data, answers, option state and reported line values. Each
 * decode case runs on two codecs in the same state, one fed the whole input and one fed a byte at
 * a time, so state carried between calls is checked too. Settings and purges reach the out buffer
 * only after the server agrees to the com-port option.
 */
#include "platform/rfc2217_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/byte_text.h"

namespace norva {
namespace {

using test::Bytes;
using test::cat;
using test::hex;
using C = Rfc2217Codec;

constexpr std::uint8_t IAC = C::kIac, WILL = C::kWill, WONT = C::kWont, DO = C::kDo,
                       DONT = C::kDont, SB = C::kSb, SE = C::kSe;
constexpr std::uint8_t BINARY = C::kOptBinary, SGA = C::kOptSuppressGoAhead, COMPORT = C::kOptComPort;
// Telnet codes the codec does not name, used only to build server input.
constexpr std::uint8_t ECHO = 1, TTYPE = 24, NAWS = 31, NOP = 241, DM = 242, GA = 249;

Bytes comPort(std::uint8_t command, Bytes value) { return cat({{IAC, SB, COMPORT, command}, value, {IAC, SE}}); }

// The settings the tests ask for: 19200 baud, 7 data bits, even parity, 2 stop bits.
const C::LineSettings kSettings{19200, 7, 3, 2};
// 19200 is 0x4B00, so the baud goes out as 00 00 4B 00, with no byte to double.
const Bytes kSettingsOut = cat({comPort(C::kSetBaudRate, {0x00, 0x00, 0x4B, 0x00}),
                                comPort(C::kSetDataSize, {7}), comPort(C::kSetParity, {3}),
                                comPort(C::kSetStopSize, {2})});

// A codec just connected: greeting sent, settings wanted, nothing answered.
C connected() {
  // The greeting and settings bytes are discarded with out, so the returned codec holds the
  // settings pending, waiting for agreement.
  C codec;
  Bytes out;
  codec.begin(out);
  codec.setLineSettings(kSettings, out);
  return codec;
}

struct Decoded {
  Bytes data;
  Bytes out;
};

// Feeds the server's bytes to two codecs in the same state, whole and one
// byte at a time; both must see the same.
Decoded decodeBothWays(C& whole, C& bytewise, const Bytes& in) {
  // Only the whole-fed result is returned; the byte-fed one is only compared with it.
  Decoded a, b;
  whole.decode(in.data(), in.size(), a.data, a.out);
  for (std::uint8_t byte : in) bytewise.decode(&byte, 1, b.data, b.out);
  EXPECT_EQ(hex(a.data), hex(b.data)) << "line data differs when fed byte by byte";
  EXPECT_EQ(hex(a.out), hex(b.out)) << "answers differ when fed byte by byte";
  EXPECT_EQ(whole.comPort(), bytewise.comPort());
  EXPECT_EQ(whole.reported(), bytewise.reported());
  return a;
}

TEST(Rfc2217Codec, BeginAsksForBinaryBothWaysAndTheComPortOption) {
  C codec;
  Bytes out;
  codec.begin(out);
  EXPECT_EQ(hex(out), hex({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, COMPORT}));
  EXPECT_EQ(codec.comPort(), C::ComPort::Pending);
}

TEST(Rfc2217Codec, DecodesWhatTheServerSends) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes data;
    Bytes out;
    C::ComPort state;
    C::Reported reported;
  };
  // What the codec answers with when asked for its signature after agreement.
  const Bytes signature = {'N', 'o', 'r', 'v', 'a', ' ', 'A', 'g', 'e', 'n', 't'};
  // The command byte plus kMaxSubnegotiation zeros overflow the limit by one, and the trailing
  // 0x42 must still come through as data.
  Bytes overlong = {IAC, SB, COMPORT, 101};
  overlong.insert(overlong.end(), C::kMaxSubnegotiation, 0x00);
  overlong.insert(overlong.end(), {IAC, SE, 0x42});

  // In the greeting case, SGA is agreed both ways and ECHO refused, while DONT ECHO and the binary
  // requests the codec itself made need no answer. The reported baud 00 01 FF FF 00 decodes to
  // 0x0001FF00 once the doubled byte is undone. A cut-short sub-negotiation loses its partial
  // value, but the command that cut it is still answered.
  const Case cases[] = {
      {"line data passes as it is", {0x41, 0x00, 0x0D, 0x00, 0x0D, 0x0A, 0xEE, 0x23}, {0x41, 0x00, 0x0D, 0x00, 0x0D, 0x0A, 0xEE, 0x23}, {}, C::ComPort::Pending, {}},
      {"a doubled IAC is one 0xFF", {0x01, IAC, IAC, 0x02, IAC, IAC, IAC, IAC}, {0x01, 0xFF, 0x02, 0xFF, 0xFF}, {}, C::ComPort::Pending, {}},
      {"commands without an option carry nothing", {0x01, IAC, NOP, 0x02, IAC, DM, IAC, GA, IAC, SE, 0x03}, {0x01, 0x02, 0x03}, {}, C::ComPort::Pending, {}},
      // What the Debian server sends when a client connects.
      {"the server's greeting is answered and the line is set",
       {IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, ECHO, IAC, DONT, ECHO, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COMPORT},
       {}, cat({{IAC, DO, SGA, IAC, WILL, SGA, IAC, DONT, ECHO}, kSettingsOut}), C::ComPort::Agreed, {}},
      {"a refused option sends no settings", {IAC, DONT, COMPORT, IAC, WONT, BINARY}, {}, {}, C::ComPort::Refused, {}},
      {"unknown options are refused, their withdrawal is not answered", {IAC, DO, TTYPE, IAC, WILL, NAWS, IAC, WONT, TTYPE, IAC, DONT, NAWS}, {}, {IAC, WONT, TTYPE, IAC, DONT, NAWS}, C::ComPort::Pending, {}},
      {"an agreed option asked for again is not answered again", {IAC, DO, BINARY, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, BINARY}, {}, {}, C::ComPort::Pending, {}},
      {"withdrawing an agreed option is acknowledged", {IAC, DO, BINARY, IAC, DONT, BINARY, IAC, WILL, BINARY, IAC, WONT, BINARY}, {}, {IAC, WONT, BINARY, IAC, DONT, BINARY}, C::ComPort::Pending, {}},
      {"a withdrawn com port option stops the settings", {IAC, DO, COMPORT, IAC, DONT, COMPORT}, {}, cat({kSettingsOut, {IAC, WONT, COMPORT}}), C::ComPort::Refused, {}},
      {"the server's line values, 0xFF doubled inside",
       cat({comPort(101, {0x00, 0x01, IAC, IAC, 0x00}), comPort(102, {7}), comPort(103, {3}), comPort(104, {2}), {0x41}}),
       {0x41}, {}, C::ComPort::Pending, {0x0001FF00u, 7, 3, 2}},
      {"notices of line and modem state are not line data", cat({comPort(106, {0x60}), comPort(107, {0x30}), {0x41}}), {0x41}, {}, C::ComPort::Pending, {}},
      {"another option's sub-negotiation is skipped", {IAC, SB, TTYPE, 1, IAC, SE, 0x41}, {0x41}, {}, C::ComPort::Pending, {}},
      {"a sub-negotiation cut short by a command", {IAC, SB, COMPORT, 101, 0, 0, IAC, WILL, SGA, 0x41}, {0x41}, {IAC, DO, SGA}, C::ComPort::Pending, {}},
      {"an overlong sub-negotiation is skipped whole", overlong, {0x42}, {}, C::ComPort::Pending, {}},
      {"a short baud answer is ignored", comPort(101, {0x00, 0x4B, 0x00}), {}, {}, C::ComPort::Pending, {}},
      {"the signature is given once the option is agreed", cat({comPort(100, {}), {IAC, DO, COMPORT}, comPort(100, {})}), {}, cat({kSettingsOut, comPort(C::kSignature, signature)}), C::ComPort::Agreed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C whole = connected();
    C bytewise = connected();
    const Decoded d = decodeBothWays(whole, bytewise, c.in);
    EXPECT_EQ(hex(d.data), hex(c.data));
    EXPECT_EQ(hex(d.out), hex(c.out));
    EXPECT_EQ(whole.comPort(), c.state);
    EXPECT_EQ(whole.reported(), c.reported);
  }
}

TEST(Rfc2217Codec, DataIsEscapedAndRoundTripsThroughADecoder) {
  C codec;
  Bytes all(256);
  // Every byte value once, 0xFF last.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  Bytes out;
  codec.encode(all.data(), all.size(), out);
  // 256 bytes plus one, since only 0xFF is doubled.
  ASSERT_EQ(out.size(), 257u);
  EXPECT_EQ(hex({out[255], out[256]}), "FF FF");

  C whole, bytewise;
  // Fresh decoders give the data back unchanged and no answers.
  const Decoded d = decodeBothWays(whole, bytewise, out);
  EXPECT_EQ(d.data, all);
  EXPECT_TRUE(d.out.empty());
}

TEST(Rfc2217Codec, LineSettingsGoOutOnceAgreedThenOnlyWhatChanged) {
  C codec = connected();
  Bytes out, data;
  codec.setLineSettings(kSettings, out);
  EXPECT_TRUE(out.empty()) << "sent before the server agreed";

  const Bytes agree = {IAC, DO, COMPORT};
  codec.decode(agree.data(), agree.size(), data, out);
  // The agreement releases all four settings at once.
  EXPECT_EQ(hex(out), hex(kSettingsOut));

  out.clear();
  codec.setLineSettings(kSettings, out);
  EXPECT_TRUE(out.empty()) << "unchanged settings sent again";

  C::LineSettings faster = kSettings;
  faster.baud = 0xFFFF;  // the value's 0xFF bytes are doubled too
  codec.setLineSettings(faster, out);
  // Only the baud changed, so only it is sent, with four doubled bytes.
  EXPECT_EQ(hex(out), hex(comPort(C::kSetBaudRate, {0x00, 0x00, IAC, IAC, IAC, IAC})));

  // A new connection sends everything again once agreed.
  out.clear();
  // begin starts a new connection and forgets what was sent, so the next agreement sends all four
  // settings again.
  codec.begin(out);
  out.clear();
  codec.decode(agree.data(), agree.size(), data, out);
  EXPECT_EQ(out.size(), kSettingsOut.size() + 2);  // the baud value holds two doubled bytes
}

TEST(Rfc2217Codec, PurgeGoesOutOnlyWhenAgreedAndDataWasSentSince) {
  const Bytes purge = comPort(C::kPurgeData, {C::kPurgeServerTransmit});
  C codec = connected();
  Bytes out, data;
  const std::uint8_t frame[] = {0xEE, 0x23};
  codec.encode(frame, 2, out);
  out.clear();
  // The frame encoded before agreement still counts as sent data, so the first purge after
  // agreement goes out.
  codec.purgeTransmit(out);
  EXPECT_TRUE(out.empty()) << "purge before the server agreed";

  const Bytes agree = {IAC, DO, COMPORT};
  codec.decode(agree.data(), agree.size(), data, out);
  out.clear();
  codec.purgeTransmit(out);
  EXPECT_EQ(hex(out), hex(purge));
  out.clear();
  codec.purgeTransmit(out);  // a second noise byte: nothing sent since
  EXPECT_TRUE(out.empty());
  codec.encode(frame, 2, out);
  out.clear();
  codec.purgeTransmit(out);
  EXPECT_EQ(hex(out), hex(purge));
}

}  // namespace
}  // namespace norva
