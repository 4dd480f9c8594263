// The PBX behind a serial device server: ser2net from Debian's package, with
// a raw and an RFC 2217 accepter, both on the pseudo-terminal that pbxsim
// plays; the real program polls through each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "link/comm_pax.h"
#include "platform/device_server_port.h"
#include "platform/qt/qt_stream_socket.h"
#include "platform/qt/qt_timer.h"
#include "support/installed_copy.h"
#include "support/notify_socket.h"
#include "support/process.h"
#include "support/qt_loop.h"
#include "support/tcp_client.h"
#include "support/text_count.h"

namespace norva {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kSer2net = "/usr/sbin/ser2net";

using test::count;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  for (const auto end = std::chrono::steady_clock::now() + timeout; !done();
       std::this_thread::sleep_for(50ms)) {
    if (std::chrono::steady_clock::now() >= end) return false;
  }
  return true;
}

// Whether something listens on 127.0.0.1:port, seen in /proc without
// connecting (a connection would make ser2net open the line).
bool listening(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream in("/proc/net/tcp");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;
  }
  return false;
}

// The speed the far side set on the pty (0 when it cannot be read).
speed_t ptySpeed(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  termios t{};
  const speed_t speed = ::tcgetattr(fd, &t) == 0 ? cfgetospeed(&t) : 0;
  ::close(fd);
  return speed;
}

bool ptyHasTwoStopBits(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  const bool two = ::tcgetattr(fd, &t) == 0 && (t.c_cflag & CSTOPB) != 0;
  ::close(fd);
  return two;
}

class DeviceServerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kSer2net, X_OK) != 0) GTEST_SKIP() << "ser2net is not installed (scripts/setup test)";
    pbx = std::make_unique<test::Process>(test::Process::WithStdio{}, copy.dir.file("pbxsim"),
                                          std::vector<std::string>{"--link", link});
    ASSERT_TRUE(pbx->waitForStdout("pty ", 10s)) << pbx->stderrText();
    const std::string out = pbx->stdoutText();
    pty = out.substr(out.find("pty ") + 4);
    pty = pty.substr(0, pty.find('\n'));

    // Three different free ports.
    for (int* p : {&rawPort, &telnetPort, &clientPort}) {
      do *p = test::freeTcpPort();
      while ((p != &rawPort && *p == rawPort) || (p == &clientPort && *p == telnetPort));
    }
    // The server's own setting of the line is 9600 baud, one stop bit.
    const std::string connector = "    connector: serialdev," + link + ",9600n81,local\n";
    copy.dir.write("ser2net.yaml", "%YAML 1.1\n---\n"
                                   "connection: &pbxraw\n"
                                   "    accepter: tcp,127.0.0.1," + std::to_string(rawPort) + "\n" +
                                       connector +
                                       "connection: &pbxtelnet\n"
                                       "    accepter: telnet(rfc2217),tcp,127.0.0.1," +
                                       std::to_string(telnetPort) + "\n" + connector);
    startSer2net();
  }
  void TearDown() override {
    if (agent) {
      agent->signal(SIGTERM);
      EXPECT_EQ(agent->wait(10s), std::optional<int>(0)) << agent->stderrText();
    }
    stopSer2net();
  }

  // Our own instance: its own configuration, loopback only, no UUCP locks,
  // in the foreground; never the system's service.
  void startSer2net() {
    ser2net = std::make_unique<test::Process>(
        test::Process::WithStdio{}, kSer2net,
        std::vector<std::string>{"-n", "-u", "-d", "-c", copy.dir.file("ser2net.yaml")});
    ASSERT_TRUE(waitUntil([this] { return listening(rawPort) && listening(telnetPort); }, 10s))
        << ser2net->stdoutText() << ser2net->stderrText();
  }
  void stopSer2net() {
    if (!ser2net) return;
    ser2net->signal(SIGTERM);
    EXPECT_TRUE(ser2net->wait(10s).has_value());
    ser2net.reset();
  }

  void startAgent(const std::string& port, const std::string& devices = "") {
    copy.dir.write("NAgent.INI", "[Set]\nLang=Eng\nIPPort=" + std::to_string(clientPort) + "\nPort=" + port +
                                     "\n[Devices]\n" + devices);
    agent = std::make_unique<test::Process>(copy.program(), std::vector<std::string>{"/service"},
                                            test::serviceEnv());
  }
  // The line list (00 0E 00) read through the server n times so far.
  bool polled(std::size_t n, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
          pbx->waitForStdout("\x01", 20ms);  // only reads what has come
          agent->waitForStderr("\x01", 20ms);
          return count(pbx->stdoutText(), " 00 0E 00\n") >= n && count(agent->stderrText(), "Line list") >= n;
        },
        timeout);
  }

  test::InstalledCopy copy;
  const std::string link = copy.dir.file("ttyPBX");
  std::string pty;
  int rawPort = 0;
  int telnetPort = 0;
  int clientPort = 0;
  std::unique_ptr<test::Process> pbx;
  std::unique_ptr<test::Process> ser2net;
  std::unique_ptr<test::Process> agent;
};

// Both forms: the raw accepter named in [Devices] by an IPv6 address in
// brackets, the RFC 2217 one directly in Port.
class DeviceServerRoutes : public DeviceServerE2E, public ::testing::WithParamInterface<int> {};

TEST_P(DeviceServerRoutes, PollsThroughTheServerPassesFfBytesAndSurvivesItsRestart) {
  if (GetParam() == 0) {
    startAgent("COM2:19200,N,8,1", "COM2=tcp://[::ffff:127.0.0.1]:" + std::to_string(rawPort) + "\n");
  } else {
    startAgent("rfc2217://127.0.0.1:" + std::to_string(telnetPort) + ":19200,N,8,1");
  }
  ASSERT_TRUE(polled(1, 15s)) << agent->stderrText() << pbx->stdoutText() << ser2net->stdoutText();

  // FF (the Telnet escape) and CR NUL in both directions: a client's write
  // of an item goes to the PBX, its read comes back from it.
  test::TcpClient client(clientPort, 5s);
  ASSERT_TRUE(client.connected());
  const Bytes data = {0xFF, 0x0D, 0x00, 0xFF, 0xFF, 0xEE, 0x0D, 0x0A, 0xFF};
  Bytes write = {0x01, 0x40, 0xFF};
  write.insert(write.end(), data.begin(), data.end());
  ASSERT_TRUE(client.send(write));
  EXPECT_EQ(client.receive(5s), (Bytes{0x00, 0x40, 0xFF})) << agent->stderrText();
  EXPECT_TRUE(pbx->waitForStdout(" 01 40 FF FF 0D 00 FF FF EE 0D 0A FF\n", 2s)) << pbx->stdoutText();
  ASSERT_TRUE(client.send({0x00, 0x40, 0xFF}));
  Bytes read = {0x00, 0x40, 0xFF};
  read.insert(read.end(), data.begin(), data.end());
  EXPECT_EQ(client.receive(5s), read) << agent->stderrText();

  // The server goes away and comes back: one error, then the link again.
  stopSer2net();
  ASSERT_TRUE(agent->waitForStderr("!Err Serial", 10s)) << agent->stderrText();
  std::this_thread::sleep_for(4s);  // a retry or more while it is gone
  startSer2net();
  ASSERT_TRUE(polled(2, 20s)) << agent->stderrText();
  EXPECT_EQ(count(agent->stderrText(), "!Err Serial"), 1u) << agent->stderrText();
  EXPECT_EQ(count(agent->stderrText(), "-OK- Serial port opened"), 2u) << agent->stderrText();
}

INSTANTIATE_TEST_SUITE_P(RawAndRfc2217, DeviceServerRoutes, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == 0 ? "Raw" : "Rfc2217");
                         });

TEST_F(DeviceServerE2E, TheAgentsLineSettingsReachThePtyThroughRfc2217) {
  // The server's own setting is 9600 baud and one stop bit.
  startAgent("rfc2217://[::ffff:127.0.0.1]:" + std::to_string(telnetPort) + ":57600,N,8,2");
  ASSERT_TRUE(polled(1, 15s)) << agent->stderrText();
  EXPECT_EQ(ptySpeed(pty), B57600);
  EXPECT_TRUE(ptyHasTwoStopBits(pty));
}

// The port adapter on its own, on a Qt loop: a change of speed on the open
// port reaches the line without a new connection.
TEST_F(DeviceServerE2E, ASpeedChangeOnTheOpenPortReachesThePty) {
  test::QtLoop qt;
  const auto spin = [&qt](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return qt.spinUntil(done, timeout);
  };

  QtTimerFactory timers;
  QtStreamSocket socket;
  DeviceServerPort port(socket, timers);
  TCommPax pax(port, port);
  std::vector<int> answered;
  pax.OnRxPacket = [&](int, const std::uint8_t* data) { answered.push_back(data[0]); };
  port.onRxChar = [&](int n) { pax.RxChar(n); };
  std::string failure;
  port.onFailure = [&](const std::string& reason) { failure = reason; };
  port.setBaudRate(TBaudrate::br19200);
  port.setDeviceName("rfc2217://127.0.0.1:" + std::to_string(telnetPort));
  port.open();
  ASSERT_TRUE(spin([&] { return ptySpeed(pty) == B19200; }, 10s)) << failure;

  port.setBaudRate(TBaudrate::br38400);
  EXPECT_TRUE(spin([&] { return ptySpeed(pty) == B38400; }, 10s)) << failure;
  // The same connection still carries the line: the information request.
  const std::uint8_t information = 0x02;
  pax.WritePacket(0xFF, &information, 1);
  EXPECT_TRUE(spin([&] { return !answered.empty(); }, 10s)) << failure;
  EXPECT_EQ(answered, (std::vector<int>{0xFF}));
  EXPECT_TRUE(failure.empty()) << failure;
  port.close();
}

}  // namespace
}  // namespace norva
