#include "platform/device_server_port.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/byte_text.h"
#include "support/fake_stream_socket.h"
#include "support/virtual_time.h"

namespace norva {
namespace {

using test::Bytes;
using test::cat;
using test::hex;
using C = Rfc2217Codec;
using test::FakeStreamSocket;

constexpr std::uint8_t IAC = C::kIac;

// Frames a com-port sub-negotiation. The value is inserted as given, so the caller must already
// have doubled any 0xFF byte.
Bytes comPort(std::uint8_t command, Bytes value) {
  return cat({{IAC, C::kSb, C::kOptComPort, command}, value, {IAC, C::kSe}});
}

// What the port sends on connecting in RFC 2217 mode. kAgree is the server's consent to the
// com-port option, which releases the held settings and data.
const Bytes kGreeting = {IAC, C::kWill, C::kOptBinary, IAC, C::kDo, C::kOptBinary,
                         IAC, C::kWill, C::kOptComPort};
const Bytes kAgree = {IAC, C::kDo, C::kOptComPort};

class DeviceServerPortTest : public ::testing::Test {
 protected:
  DeviceServerPortTest() {
    // Each notification reads up to count bytes, and the buffer is cut to what read returned, so
    // received holds only delivered bytes.
    port.onRxChar = [this](int count) {
      rxEvents.push_back(count);
      Bytes buffer(static_cast<std::size_t>(count));
      buffer.resize(static_cast<std::size_t>(port.read(buffer.data(), count)));
      received.insert(received.end(), buffer.begin(), buffer.end());
    };
    port.onFailure = [this](const std::string& reason) { failures.push_back(reason); };
  }

  // One call per byte shows that the port buffers and escapes across calls; every byte must be
  // accepted.
  void write(const Bytes& bytes) {
    for (std::uint8_t b : bytes) ASSERT_EQ(port.write(&b, 1), 1);
  }
  // Opens on a URL and lets the server take the connection.
  void openConnected(const std::string& url) {
    port.setDeviceName(url);
    port.open();
    socket.accept();
  }
  // Turns the ECommError a refused open throws into false, for tests that open repeatedly.
  bool opens() {
    try {
      port.open();
      return true;
    } catch (const ECommError&) {
      return false;
    }
  }

  // The scheduler uses the clock and the port takes the socket and scheduler, so all three are
  // declared, and built, before it.
  test::VirtualClock clock;
  test::VirtualScheduler scheduler{clock};
  FakeStreamSocket socket;
  DeviceServerPort port{socket, scheduler};
  std::vector<int> rxEvents;
  Bytes received;
  std::vector<std::string> failures;
};

TEST_F(DeviceServerPortTest, RawOpensAtOnceAndWhatWasWrittenMeanwhileFollowsTheConnection) {
  port.setDeviceName("tcp://[::1]:4001");
  port.open();
  EXPECT_TRUE(port.isOpen());
  // open returns while the socket is still connecting; a raw port counts as open at once.
  EXPECT_EQ(socket.state, FakeStreamSocket::State::Connecting);
  EXPECT_EQ(socket.host, "::1");
  EXPECT_EQ(socket.port, 4001);
  EXPECT_GT(socket.keepAlive.idleSeconds, 0);
  EXPECT_GT(socket.keepAlive.unacknowledgedMs, 0);

  write({0xEE, 0x23, 0xFF});
  // Bytes written before the connection are held and go out when the server accepts.
  EXPECT_TRUE(socket.written.empty());
  socket.accept();
  EXPECT_EQ(hex(socket.take()), "EE 23 FF");  // raw: no escaping
  write({0xFF, 0x00});
  port.flush();  // the frame is whole: the socket sends it now, not at the loop's next turn
  // The fake records that the flush came after 2 bytes had been written.
  EXPECT_EQ(socket.flushedAt, (std::vector<std::size_t>{2}));
  EXPECT_EQ(hex(socket.take()), "FF 00");

  socket.receive({0x01, 0xFF, 0xFF});
  EXPECT_EQ(hex(received), "01 FF FF");
  // In raw mode received 0xFF bytes pass untouched, in one notification of 3.
  EXPECT_EQ(rxEvents, (std::vector<int>{3}));
  port.purgeTransmit();
  // A raw connection has no purge command, so nothing is sent.
  EXPECT_TRUE(socket.written.empty());
}

TEST_F(DeviceServerPortTest, Rfc2217SetsTheLineBeforeTheFirstDataAndEscapesBothWays) {
  port.setBaudRate(TBaudrate::br57600);
  port.setDatabits(TDatabits::da7);
  port.setParity(TParity::paEven);
  port.setStopbits(TStopbits::sb15);
  port.setDeviceName("rfc2217://pbx:2217");
  port.open();
  write({0xEE, 0x23, 0xFF});
  socket.accept();
  EXPECT_EQ(hex(socket.take()), hex(kGreeting)) << "data before the server answered";

  socket.receive(kAgree);
  // 57600 is 0xE100, sent as 00 00 E1 00. Even parity and the 1.5 stop bits set above both go out
  // as 3. The settings precede the held data, whose 0xFF is doubled.
  const Bytes settings = cat({comPort(C::kSetBaudRate, {0x00, 0x00, 0xE1, 0x00}), comPort(C::kSetDataSize, {7}),
                              comPort(C::kSetParity, {3}), comPort(C::kSetStopSize, {3})});
  EXPECT_EQ(hex(socket.take()), hex(cat({settings, {0xEE, 0x23, 0xFF, 0xFF}})));

  write({0x05, 0xFF});
  EXPECT_EQ(hex(socket.take()), "05 FF FF");
  socket.receive({0x41, IAC, IAC, 0x42});
  // A received doubled IAC becomes one 0xFF.
  EXPECT_EQ(hex(received), "41 FF 42");

  // A change on the open port: only what changed.
  port.setBaudRate(TBaudrate::br9600);
  // 9600 is 0x2580.
  EXPECT_EQ(hex(socket.take()), hex(comPort(C::kSetBaudRate, {0x00, 0x00, 0x25, 0x80})));
  port.purgeTransmit();
  EXPECT_EQ(hex(socket.take()), hex(comPort(C::kPurgeData, {C::kPurgeServerTransmit})));
}

TEST_F(DeviceServerPortTest, AServerThatDoesNotAnswerTheOptionGetsTheDataAfterAWhile) {
  openConnected("rfc2217://pbx:2217");
  socket.take();
  write({0x01, 0x02});
  // Held data waits the full kNegotiationTimeoutMs: one millisecond short sends nothing, and the
  // last millisecond releases it.
  scheduler.runFor(DeviceServerPort::kNegotiationTimeoutMs - 1);
  EXPECT_TRUE(socket.written.empty());
  scheduler.runFor(1);
  EXPECT_EQ(hex(socket.take()), "01 02");
  socket.receive(kAgree);  // a late answer still sets the line
  // Nothing was changed, so the late agreement sends the port's defaults: 9600 baud, 8 data bits,
  // and 1 for both parity and stop size.
  EXPECT_EQ(hex(socket.take()), hex(cat({comPort(C::kSetBaudRate, {0x00, 0x00, 0x25, 0x80}),
                                          comPort(C::kSetDataSize, {8}), comPort(C::kSetParity, {1}),
                                          comPort(C::kSetStopSize, {1})})));
  EXPECT_TRUE(failures.empty());
}

// All cases share the fixture, so each starts by closing the port and clearing failures. runFor
// stops just short of the connect time-out, so only the cause ends the connection, and the
// time-out case's further runFor passes the limit.
TEST_F(DeviceServerPortTest, AConnectionThatCannotBeMadeOrEndsIsOneFailure) {
  struct Case {
    const char* name;
    void (*cause)(FakeStreamSocket&, test::VirtualScheduler&);
  };
  const Case cases[] = {
      {"refused", [](FakeStreamSocket& s, test::VirtualScheduler&) { s.refuse("Connection refused"); }},
      {"no answer within the time-out",
       [](FakeStreamSocket&, test::VirtualScheduler& t) { t.runFor(DeviceServerPort::kConnectTimeoutMs); }},
      {"dropped by the server",
       [](FakeStreamSocket& s, test::VirtualScheduler&) {
         s.accept();
         s.drop();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.close();
    failures.clear();
    port.setDeviceName("tcp://pbx:4001");
    port.open();
    write({0x01});
    scheduler.runFor(DeviceServerPort::kConnectTimeoutMs - 1);
    EXPECT_TRUE(failures.empty());
    c.cause(socket, scheduler);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(socket.state, FakeStreamSocket::State::Closed);
    // A port closed by a failure throws on write instead of holding the data.
    EXPECT_THROW(port.write(reinterpret_cast<const std::uint8_t*>("x"), 1), ECommError);
    scheduler.runFor(60000);
    EXPECT_EQ(failures.size(), 1u) << "a closed port reported again";
  }
}

TEST_F(DeviceServerPortTest, AfterAFailureOpenSucceedsOnlyOnceAnAttemptHasConnected) {
  openConnected("rfc2217://pbx:2217");
  socket.drop();
  ASSERT_EQ(failures.size(), 1u);
  const int attempts = socket.attempts;

  // Down: every open fails; a new attempt starts only when the last has failed.
  EXPECT_FALSE(opens());
  EXPECT_EQ(socket.attempts, attempts + 1);
  EXPECT_FALSE(opens());
  EXPECT_EQ(socket.attempts, attempts + 1) << "a second attempt beside a running one";
  socket.refuse();
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(failures.size(), 1u) << "an attempt in the background is not the agent's failure";
  EXPECT_FALSE(opens());
  // Once the background attempt has failed, the next open starts a new one.
  EXPECT_EQ(socket.attempts, attempts + 2);

  // Back: the attempt connects and negotiates on its own; the next open takes it.
  socket.accept();
  // The reconnected server agrees and sends data while the port is still closed.
  socket.receive(cat({kAgree, {0x41, 0x42}}));
  EXPECT_TRUE(received.empty());
  // Discards the greeting and settings exchanged during the background negotiation.
  socket.take();
  port.setBaudRate(TBaudrate::br38400);  // changed while closed: goes out at the open
  EXPECT_TRUE(opens());
  EXPECT_TRUE(port.isOpen());
  // The open takes over the running connection instead of starting another attempt.
  EXPECT_EQ(socket.attempts, attempts + 2);
  // Only the baud rate changed while closed; 38400 is 0x9600.
  EXPECT_EQ(hex(socket.take()), hex(comPort(C::kSetBaudRate, {0x00, 0x00, 0x96, 0x00})));
  std::uint8_t b = 0;
  EXPECT_EQ(port.read(&b, 1), 0) << "data from before the open is stale";
  write({0x07});
  EXPECT_EQ(hex(socket.take()), "07");
}

TEST_F(DeviceServerPortTest, ClosingSendsWhatWaitsForTheOptionAndStopsTheAttempts) {
  openConnected("rfc2217://pbx:2217");
  socket.take();
  write({0x01, 0xFF});
  port.close();
  // close sends the held data, escaped, even though the option was never agreed.
  EXPECT_EQ(hex(socket.written), "01 FF FF");
  EXPECT_EQ(socket.state, FakeStreamSocket::State::Closed);

  // A closed port keeps no attempt going, and a fresh open connects at once.
  openConnected("tcp://pbx:4001");
  socket.drop();
  // After the drop, open fails and starts a background attempt; close must end it, which closes
  // the socket.
  EXPECT_FALSE(opens());
  port.close();
  EXPECT_EQ(socket.state, FakeStreamSocket::State::Closed);
  // A fresh raw open succeeds at once, although the server never accepts.
  EXPECT_TRUE(opens());
  scheduler.runFor(60000);
  EXPECT_EQ(failures.size(), 2u);  // the drop, then the time-out of the fresh open
}

TEST_F(DeviceServerPortTest, RefusesWhatItCannotOpenOrCarry) {
  const std::pair<const char*, const char*> names[] = {
      {"tcp://pbx", comm_msg::kCannotOpen},
      {"rfc2217://pbx:4001:9600", comm_msg::kCannotOpen},
      {"COM2", comm_msg::kCannotOpen},
  };
  for (const auto& [name, message] : names) {
    port.setDeviceName(name);
    try {
      port.open();
      ADD_FAILURE() << name << " opened";
    } catch (const ECommError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(port.isOpen());
  }
  // Four data bits cannot be carried, so the open is refused before any connection attempt.
  port.setDatabits(TDatabits::da4);
  port.setDeviceName("rfc2217://pbx:2217");
  EXPECT_THROW(port.open(), ECommError);
  EXPECT_EQ(socket.attempts, 0);

  // A server that takes nothing: writes report a time-out instead of piling up.
  port.setDatabits(TDatabits::da8);
  openConnected("tcp://pbx:4001");
  // The fake reports more unsent bytes than kMaxBacklog, so the next write fails.
  socket.unsent = DeviceServerPort::kMaxBacklog + 1;
  const std::uint8_t b = 0;
  EXPECT_EQ(port.write(&b, 1), -1);
  EXPECT_THROW(port.open(), ECommError);  // already open
}

}  // namespace
}  // namespace norva
