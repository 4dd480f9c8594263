// The agent on a PBX line behind a serial device server: the real port
// classes over a connection in memory, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "i18n/text_ids.h"
#include "i18n/tnls.h"
#include "link/comm_pax.h"
#include "link/port_settings.h"
#include "pbxsim/pbx_model.h"
#include "platform/device_server_port.h"
#include "platform/routing_serial_port.h"
#include "support/agent_fixture.h"
#include "support/fake_stream_socket.h"

namespace norva {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The PBX behind a raw device server: it answers each framed request from
// the PBX model a little later, while the connection is up.
class PbxBehindServer : public ByteSink, public ByteSource {
 public:
  PbxBehindServer(test::FakeStreamSocket& socket, TimerFactory& timers)
      : socket_(socket), timer_(timers.createTimer()) {
    // Each write from the agent's side replaces inbox_ with those bytes, then RxChar(count) has
    // pax_ pull them back out through read() and reassemble framed packets.
    socket_.onWrite = [this](const std::uint8_t* data, int count) {
      inbox_.assign(data, data + count);
      pax_.RxChar(count);
    };
    // The first byte is passed back as WritePacket's first argument, while requests records only
    // the bytes after it. A request the model has no answer for gets no reply and no timer.
    pax_.OnRxPacket = [this](int count, const std::uint8_t* data) {
      const Bytes request(data + 1, data + count);
      requests.push_back(request);
      const auto answer = model.answer(request);
      if (!answer) return;
      pax_.WritePacket(data[0], answer->data(), static_cast<int>(answer->size()));
      // Restarting the 20 ms timer on each answer means answers framed within that span reach the
      // socket together in one receive.
      timer_->setInterval(20);
      timer_->setEnabled(true);
    };
    // One-shot: it disables itself, and if the connection dropped before it fired, the queued
    // answer is thrown away rather than kept for the next connection.
    timer_->setCallback([this] {
      timer_->setEnabled(false);
      if (socket_.state == test::FakeStreamSocket::State::Connected) socket_.receive(outbox_);
      outbox_.clear();
    });
  }
  // The socket's callback captures this, so it is cleared before the object goes.
  ~PbxBehindServer() override { socket_.onWrite = nullptr; }

  // pax_ writes its framed answers here; they wait in outbox_ for the timer, and the full count is
  // always reported as written.
  int write(const std::uint8_t* data, int count) override {
    outbox_.insert(outbox_.end(), data, data + count);
    return count;
  }
  void purgeTransmit() override {}
  // Hands out at most count bytes from the front of inbox_ and removes them, so repeated reads
  // drain it in order.
  int read(std::uint8_t* buffer, int count) override {
    const int n = std::min(count, static_cast<int>(inbox_.size()));
    std::copy_n(inbox_.begin(), n, buffer);
    inbox_.erase(inbox_.begin(), inbox_.begin() + n);
    return n;
  }

  sim::PbxModel model;
  std::vector<Bytes> requests;

 private:
  test::FakeStreamSocket& socket_;
  std::unique_ptr<Timer> timer_;
  TCommPax pax_{*this, *this};
  Bytes inbox_;
  Bytes outbox_;
};

class DeviceServer : public ::testing::Test, public test::AgentFixture {
 protected:
  DeviceServer() {
    // The agent's fixture opens ports through the router, which picks between the local serial
    // port and the device server.
    socket.answerAttempts(scheduler);
    serialPort = &router;
  }
  // Members are destroyed after this body runs, so the agent, which holds the router and ports,
  // must go first.
  ~DeviceServer() override { agent.reset(); }  // before the ports it holds
  std::string text(int n) { return agent->nls()->GetText(n); }
  std::size_t linesStartingWith(const std::string& prefix) {
    const auto l = lines();
    return static_cast<std::size_t>(std::count_if(
        l.begin(), l.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }

  test::FakeStreamSocket socket;
  // Declaration order matters: each member refers to those above it, and the router's lookup
  // reaches agent, so it may only run after start().
  PbxBehindServer pbx{socket, scheduler};
  DeviceServerPort deviceServerPort{socket, scheduler};
  RoutingSerialPort router{port, deviceServerPort, [this](const std::string& name) {
                             return port_settings::devicePathFor(name, agent->config().devices);
                           }};
};

TEST_F(DeviceServer, ADroppedConnectionIsOneErrorQuietRetriesAndOneReturn) {
  writeIni("[Set]\nLang=Eng\nPort=COM2:19200,N,8,1\n[Devices]\nCOM2=tcp://pbx:4001\n");
  start();
  const std::string opened = "-OK- " + text(txt::kPortOpened) + "COM2:19200,N,8,1";
  const std::string failed = "!Err " + text(txt::kPortFailed) + "COM2:19200,N,8,1";
  // Two seconds let the agent send its start requests and hear the answers; the first three are
  // kept to recognise the same start after a reconnect.
  scheduler.runFor(2000);
  EXPECT_EQ(socket.host, "pbx");
  EXPECT_EQ(socket.port, 4001);
  ASSERT_GE(pbx.requests.size(), 3u);
  const std::vector<Bytes> startRequests(pbx.requests.begin(), pbx.requests.begin() + 3);
  EXPECT_EQ(linesStartingWith("<COM " + text(txt::kLineListReceived)), 1u);

  socket.serverUp = false;
  socket.drop();
  const int attempts = socket.attempts;
  scheduler.runFor(30000);
  EXPECT_EQ(linesStartingWith(failed), 1u);
  EXPECT_EQ(linesStartingWith(opened), 1u);
  // With the server down, each retry period makes exactly one connection attempt, yet the failure
  // is logged once; the fallback to the local port also fails.
  EXPECT_EQ(socket.attempts, attempts + 30000 / Agent::kPortRetryMs) << "one attempt per retry";
  EXPECT_FALSE(port.isOpen()) << "the local serial port was tried";

  socket.serverUp = true;
  pbx.requests.clear();
  // Two retry periods leave room for at least one attempt against the server that is up again.
  scheduler.runFor(2 * Agent::kPortRetryMs);
  EXPECT_EQ(linesStartingWith(opened), 2u);
  EXPECT_EQ(linesStartingWith(failed), 1u);
  scheduler.runFor(1000);
  // The start requests again, answered on the new connection.
  EXPECT_NE(std::search(pbx.requests.begin(), pbx.requests.end(), startRequests.begin(),
                        startRequests.end()),
            pbx.requests.end());
  EXPECT_EQ(linesStartingWith("<COM " + text(txt::kLineListReceived)), 2u);
}

TEST_F(DeviceServer, ABaudChangeReconnectsAndSetsTheServersLine) {
  writeIni("[Set]\nLang=Eng\nPort=rfc2217://[::1]:2217:19200,E,7,1\n");
  Agent& a = start();
  scheduler.runFor(100);
  using C = Rfc2217Codec;
  // The server's IAC DO COM-PORT-OPTION accepts the option; the agent then sends SET-BAUDRATE as
  // four big-endian bytes: 0x00004B00 is 19200.
  const Bytes agree = {C::kIac, C::kDo, C::kOptComPort};
  socket.receive(agree);
  const Bytes baud19200 = {C::kIac, C::kSb, C::kOptComPort, C::kSetBaudRate, 0, 0, 0x4B, 0x00, C::kIac, C::kSe};
  EXPECT_NE(std::search(socket.written.begin(), socket.written.end(), baud19200.begin(), baud19200.end()),
            socket.written.end());

  const int attempts = socket.attempts;
  // Changing the rate makes one new connection and a new agreement; 0x0000E100 is 57600, and host,
  // parity, data and stop bits stay in the settings string.
  EXPECT_TRUE(a.ChangeBaudRate("57600"));
  scheduler.runFor(100);
  EXPECT_EQ(socket.attempts, attempts + 1);
  socket.receive(agree);
  const Bytes baud57600 = {C::kIac, C::kSb, C::kOptComPort, C::kSetBaudRate, 0, 0, 0xE1, 0x00, C::kIac, C::kSe};
  EXPECT_NE(std::search(socket.written.begin(), socket.written.end(), baud57600.begin(), baud57600.end()),
            socket.written.end());
  EXPECT_EQ(a.portSettings(), "rfc2217://[::1]:2217:57600,E,7,1");
}

}  // namespace
}  // namespace norva
