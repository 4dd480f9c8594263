// The gateway's server on real loopback sockets: what a client sends is read
// from its own descriptor, at most 64 KiB of it waits unread, and the end of
// a connection (closed, reset or dropped by the agent) is one disconnect.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/qt_tcp_server.h"
#include "support/qt_loop.h"
#include "support/tcp_client.h"

namespace norva {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::QtLoop;

// Records the events in order; reads nothing unless asked.
struct Recorder : TcpServerEvents {
  void ServerSocket1Listen() override {}
  void ServerSocket1Accept() override {}
  void ServerSocket1GetSocket() override {}
  // Only the latest connection is held; the address in each entry lets tests compare the whole
  // order of events.
  void ServerSocket1ClientConnect(TcpConnection& socket) override {
    connection = &socket;
    seen.push_back("connect " + socket.remoteAddress());
  }
  void ServerSocket1ClientDisconnect(TcpConnection& socket) override {
    seen.push_back("disconnect " + socket.remoteAddress());
    // Cleared only when the disconnected socket is the held one, so a late disconnect of an older
    // client leaves a newer one in place.
    if (connection == &socket) connection = nullptr;
  }
  void ServerSocket1ClientRead(TcpConnection& socket) override {
    ++reads;
    // With readAll off nothing is read, so the bytes stay in the connection and bytesAvailable
    // shows how much the server has buffered.
    if (!readAll) return;
    std::uint8_t buffer[4096];
    // Drains in a loop because one read event may cover more than the 4096-byte buffer.
    while (socket.bytesAvailable() > 0) {
      const int n = socket.read(buffer, sizeof buffer);
      received.insert(received.end(), buffer, buffer + n);
    }
  }
  void ServerSocket1ClientWrite(TcpConnection&) override {}
  // Errors are recorded so that a reset peer can be checked to give a disconnect and no error
  // entry.
  void ServerSocket1ClientError(TcpConnection&, int&) override { seen.push_back("error"); }
  void ServerSocket1AcceptError(const std::string&) override {}

  bool readAll = true;
  TcpConnection* connection = nullptr;
  std::vector<std::string> seen;
  Bytes received;
  int reads = 0;
};

class QtTcpServerTest : public ::testing::Test {
 protected:
  void listen(const std::vector<std::string>& addresses) {
    // Events are set before open so the first connection is already reported; the first result's
    // error must be empty.
    server.setEvents(&events);
    server.setPort(port);
    server.setListenAddresses(addresses);
    ASSERT_EQ(server.open().front().error, "");
  }
  bool connected() {
    return loop.spinUntil([&] { return events.connection != nullptr; }, 5s);
  }
  void settle() {
    // The condition never holds, so this just runs the loop for 100 ms and lets late events arrive
    // before the checks.
    loop.spinUntil([] { return false; }, 100ms);
  }

  QtLoop loop;
  Recorder events;
  QtTcpServer server;
  const int port = test::freeTcpPort();
};

TEST_F(QtTcpServerTest, HoldsAtMost64KiBUnreadAndTakesTheRestOnceTheAgentReads) {
  listen({"127.0.0.1"});
  events.readAll = false;
  test::TcpClient client(port, 5s);
  ASSERT_TRUE(connected());
  Bytes sent(100 * 1024);
  // The pattern varies from byte to byte, so reordered, repeated or dropped stretches are very
  // unlikely to compare equal.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  // Sending runs in its own thread because the client may block once the server stops taking bytes
  // at 64 KiB.
  std::thread sender([&] { client.send(sent); });
  ASSERT_TRUE(loop.spinUntil([&] { return events.connection->bytesAvailable() == 64 * 1024; }, 5s))
      << events.connection->bytesAvailable();
  settle();
  EXPECT_EQ(events.connection->bytesAvailable(), 64 * 1024) << "read past the bound";

  events.readAll = true;
  // The handler is called directly, since a server holding back may raise no new read event; later
  // bytes then come through ordinary read events.
  events.ServerSocket1ClientRead(*events.connection);
  ASSERT_TRUE(loop.spinUntil([&] { return events.received.size() == sent.size(); }, 5s))
      << events.received.size();
  sender.join();
  EXPECT_TRUE(events.received == sent) << "the bytes arrived changed or out of order";
}

TEST_F(QtTcpServerTest, AClosedOrResetPeerIsOneDisconnectAndADropIsOneAtOnce) {
  listen({"127.0.0.1"});
  {
    test::TcpClient client(port, 5s);
    ASSERT_TRUE(connected());
    client.send({0x00, 0x05, 0x01});
    ASSERT_TRUE(loop.spinUntil([&] { return events.received.size() == 3; }, 5s));
  }
  // Leaving the scope above closed the client; the disconnect event is what clears the held
  // connection.
  ASSERT_TRUE(loop.spinUntil([&] { return events.connection == nullptr; }, 5s));
  settle();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"connect 127.0.0.1", "disconnect 127.0.0.1"}));
  EXPECT_EQ(server.connectionCount(), 0);

  // A reset is the peer going away too, not an error.
  events.seen.clear();
  const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(connected());
  // Linger on with a zero timeout makes close send a reset instead of an orderly shutdown.
  const linger hard{1, 0};
  ::setsockopt(raw, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(raw);
  ASSERT_TRUE(loop.spinUntil([&] { return events.connection == nullptr; }, 5s));
  settle();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"connect 127.0.0.1", "disconnect 127.0.0.1"}));

  // The agent drops a client: the disconnect is reported during the call,
  // the client sees the end, and nothing more follows.
  events.seen.clear();
  test::TcpClient dropped(port, 5s);
  ASSERT_TRUE(connected());
  events.connection->abort();
  // Checked before the loop runs again, so the disconnect must have been recorded inside the abort
  // call itself.
  EXPECT_EQ(events.seen, (std::vector<std::string>{"connect 127.0.0.1", "disconnect 127.0.0.1"}));
  EXPECT_TRUE(dropped.closedByPeer(2s));
  settle();
  // The settle above gave any extra disconnect or error time to arrive; only the two entries may
  // remain.
  EXPECT_EQ(events.seen.size(), 2u);
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(QtTcpServerTest, PeersOnEveryAddressAreNamedAsTheirFamilyWritesThem) {
  listen({""});  // one dual-stack socket
  test::TcpClient v4(port, 5s);
  ASSERT_TRUE(connected());
  EXPECT_EQ(events.connection->remoteAddress(), "127.0.0.1");
  const int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(static_cast<std::uint16_t>(port));
  to.sin6_addr = in6addr_loopback;
  // A host without IPv6 loopback refuses the connect; the test then skips instead of failing.
  if (::connect(v6, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(v6);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_TRUE(loop.spinUntil([&] { return server.connectionCount() == 2; }, 5s));
  // Index 1 is the second connection, the IPv6 one, whose address must appear in IPv6 form, not as
  // a mapped IPv4 address.
  EXPECT_EQ(server.connection(1)->remoteAddress(), "::1");
  ::close(v6);
}

}  // namespace
}  // namespace norva
