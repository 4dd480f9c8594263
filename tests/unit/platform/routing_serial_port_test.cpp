/*
 * Checks that RoutingSerialPort opens the device its name maps to on one of two fake ports, and
 * that it gives the chosen port the line settings it was set up with. The router forwards data,
 * flush, purge, receive counts and failures only to and from the port it opened. A failure on that
 * port closes the router. Choosing another device closes the other port. Renaming is refused while
 * the router is open.
 */
#include "platform/routing_serial_port.h"

#include <gtest/gtest.h>

#include "support/fake_serial_port.h"

namespace norva {
namespace {

using test::FakeSerialPort;

class RoutingSerialPortTest : public ::testing::Test {
 protected:
  RoutingSerialPortTest() {
    // The two callbacks record what reaches the router's user, so the tests can tell which fake's
    // events were passed on.
    port.onRxChar = [this](int count) { rx.push_back(count); };
    port.onFailure = [this](const std::string& reason) { failures.push_back(reason); };
  }

  // Declared before `port` because members are built in declaration order and `port` is built from
  // these two.
  FakeSerialPort local;
  FakeSerialPort network;
  // COM2 is on a device server, COM3 on a local line; other names are as given.
  RoutingSerialPort port{local, network, [](const std::string& name) -> std::string {
                           // The router opens whatever this returns, so the cases compare the
                           // fake's device name with the mapped string, not with the name that was
                           // set.
                           if (name == "COM2") return "rfc2217://[::1]:4001";
                           if (name == "COM3") return "/dev/ttyUSB0";
                           return name;
                         }};
  std::vector<int> rx;
  std::vector<std::string> failures;
};

TEST_F(RoutingSerialPortTest, OpensWhatTheNameStandsForWithTheLineSettings) {
  struct Case {
    const char* name;
    FakeSerialPort* opened;
    const char* device;
  };
  const Case cases[] = {
      {"COM2", &network, "rfc2217://[::1]:4001"},
      {"COM3", &local, "/dev/ttyUSB0"},
      {"TCP://pbx:4001", &network, "TCP://pbx:4001"},
      {"/dev/ttyS0", &local, "/dev/ttyS0"},
      {"tcp://broken", &network, "tcp://broken"},  // the device server's port refuses it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts closed, since setDeviceName throws while the port is open.
    port.close();
    port.setDeviceName(c.name);
    port.setBaudRate(TBaudrate::br57600);
    port.setParity(TParity::paEven);
    port.setDatabits(TDatabits::da7);
    port.setStopbits(TStopbits::sb20);
    port.open();
    ASSERT_TRUE(port.isOpen());
    EXPECT_TRUE(c.opened->isOpen());
    EXPECT_EQ(c.opened->deviceName(), c.device);
    EXPECT_EQ(c.opened->baudRate(), TBaudrate::br57600);
    EXPECT_EQ(c.opened->parity(), TParity::paEven);
    EXPECT_EQ(c.opened->databits(), TDatabits::da7);
    EXPECT_EQ(c.opened->stopbits(), TStopbits::sb20);
    EXPECT_EQ(port.active(), c.opened);
    // Setting 57600 again must not reach the open fake; the count of 1 checked below leaves room
    // only for the change to 9600.
    port.setBaudRate(TBaudrate::br57600);
    port.setBaudRate(TBaudrate::br9600);
    EXPECT_EQ(c.opened->baudRate(), TBaudrate::br9600);
    EXPECT_EQ(c.opened->lineSettingsApplied, 1) << "an unchanged setting applied again";
    // Reset because the same fake serves several cases: the network fake three and the local one
    // two.
    c.opened->lineSettingsApplied = 0;
  }
}

TEST_F(RoutingSerialPortTest, PassesDataAndFailuresOfTheActivePortOnly) {
  port.setDeviceName("COM2");
  port.open();
  const std::uint8_t frame[] = {0xEE, 0x23};
  EXPECT_EQ(port.write(frame, 2), 2);
  EXPECT_EQ(network.written.size(), 2u);
  port.flush();
  EXPECT_EQ(network.flushes, 1);
  EXPECT_EQ(local.flushes, 0);
  port.purgeTransmit();
  EXPECT_EQ(network.purges, 1);
  // Three bytes on the active port give one count of 3; the byte on the inactive local port gives
  // no event.
  network.receive({1, 2, 3});
  local.receive({9});
  EXPECT_EQ(rx, (std::vector<int>{3}));
  std::uint8_t buffer[8];
  EXPECT_EQ(port.read(buffer, 8), 3);

  // A failure of the port that is not in use is not reported.
  local.vanish("not ours");
  EXPECT_TRUE(failures.empty());
  // The active port's failure is passed on with its reason, and it also closes the router, so
  // reads return 0 and writes throw.
  network.vanish("The remote host closed the connection");
  EXPECT_EQ(failures, (std::vector<std::string>{"The remote host closed the connection"}));
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.read(buffer, 8), 0);
  EXPECT_THROW(port.write(frame, 2), ECommError);

  // Another device is chosen: the device server's port, which may still be
  // trying to reconnect, is closed.
  const int closes = network.closeCalls;
  port.setDeviceName("COM3");
  port.open();
  EXPECT_TRUE(local.isOpen());
  EXPECT_EQ(network.closeCalls, closes + 1);
  EXPECT_THROW(port.setDeviceName("COM2"), ECommError);  // open: the name cannot change
}

}  // namespace
}  // namespace norva
