// The Qt adapters' writes on a real pseudo-terminal and a real socket: a
// frame or an answer leaves during the call that writes it, without waiting
// for the event loop, and what the system cannot take at once waits in Qt's
// queue without anything overtaking it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/comm_pax.h"
#include "platform/qt/qt_serial_port.h"
#include "platform/qt/qt_tcp_server.h"
#include "support/pty_pair.h"
#include "support/qt_loop.h"
#include "support/tcp_client.h"

namespace norva {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using test::QtLoop;

// Reads what the fd has within `timeout`, without running any event loop.
Bytes readWithin(int fd, std::size_t want, std::chrono::milliseconds timeout) {
  Bytes got;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    std::uint8_t buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// Collects what arrives on fd in a thread, slowly, so that the writer finds
// the line full now and then.
class SlowReader {
 public:
  explicit SlowReader(int fd) : thread_([this, fd] { run(fd); }) {}
  ~SlowReader() {
    stop_ = true;
    thread_.join();
  }
  Bytes bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
  }

 private:
  void run(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      std::uint8_t buf[512];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.insert(bytes_.end(), buf, buf + n);
      }
      std::this_thread::sleep_for(200us);
    }
  }
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Bytes bytes_;
  std::thread thread_;
};

// The frames as they should be on the line.
class CollectingSink : public ByteSink, public ByteSource {
 public:
  int write(const std::uint8_t* data, int count) override {
    bytes.insert(bytes.end(), data, data + count);
    return count;
  }
  void purgeTransmit() override {}
  int read(std::uint8_t*, int) override { return 0; }
  Bytes bytes;
};

TEST(QtSerialPortWrites, AFrameIsOnTheLineAtOnceAndFramesNeverMixWhenTheLineIsFull) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  QtLoop loop;
  QtSerialPort port;
  port.setDeviceName(pty.slavePath());
  port.setBaudRate(TBaudrate::br19200);
  port.open();
  TCommPax pax(port, port);

  const Bytes request = {0x00, 0x05, 0x01};
  pax.WritePacket(7, request.data(), 3);
  // The loop has not run since: the frame went out during the call.
  const Bytes wire = {0xEE, 0x23, 0x04, 0x00, 0x07, 0x00, 0x05, 0x01};
  const Bytes first = readWithin(pty.master(), 12, 2s);
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), wire);

  // More than the terminal holds, read slowly: some frames go straight to
  // the line, the rest wait in the queue behind what the line did not take.
  CollectingSink expected;
  TCommPax reference(expected, expected);
  Bytes payload(500);
  {
    SlowReader reader(pty.master());
    for (int i = 0; i < 400; ++i) {
      for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<std::uint8_t>(i + k);
      const auto seq = static_cast<std::uint8_t>(i);
      pax.WritePacket(seq, payload.data(), static_cast<int>(payload.size()));
      reference.WritePacket(seq, payload.data(), static_cast<int>(payload.size()));
    }
    ASSERT_TRUE(loop.spinUntil([&] { return reader.size() >= expected.bytes.size(); }, 60s))
        << reader.size() << " of " << expected.bytes.size() << " bytes arrived";
    EXPECT_TRUE(reader.bytes() == expected.bytes) << "the frames arrived mixed or out of order";
  }
  port.close();
}

class RecordingEvents : public TcpServerEvents {
 public:
  void ServerSocket1Listen() override {}
  void ServerSocket1Accept() override {}
  void ServerSocket1GetSocket() override {}
  void ServerSocket1ClientConnect(TcpConnection& socket) override { connection = &socket; }
  void ServerSocket1ClientDisconnect(TcpConnection&) override { connection = nullptr; }
  void ServerSocket1ClientRead(TcpConnection&) override {}
  void ServerSocket1ClientWrite(TcpConnection&) override { ++writes; }
  void ServerSocket1ClientError(TcpConnection&, int&) override {}
  void ServerSocket1AcceptError(const std::string&) override {}

  TcpConnection* connection = nullptr;
  int writes = 0;
};

TEST(QtTcpServerWrites, AnAnswerLeavesAtOnceTheWriteEventFollowsAndABacklogKeepsItsOrder) {
  QtLoop loop;
  RecordingEvents events;
  QtTcpServer server;
  server.setEvents(&events);
  const int port = test::freeTcpPort();
  server.setPort(port);
  server.setListenAddresses({"127.0.0.1"});
  ASSERT_EQ(server.open().front().error, "");
  test::TcpClient client(port, 5s);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(loop.spinUntil([&] { return events.connection != nullptr; }, 5s));
  loop.spinUntil([] { return false; }, 50ms);  // the connection's own first events
  events.writes = 0;

  const Bytes answer = {0x00, 0x05, 0x01};
  events.connection->send(answer.data(), 3);
  // The loop has not run since: the answer went out during the call.
  EXPECT_EQ(client.receive(2s, 50ms), answer);
  // The write event still comes, from the loop, once for the turn's writes.
  events.connection->send(answer.data(), 3);
  EXPECT_EQ(events.writes, 0);
  EXPECT_TRUE(loop.spinUntil([&] { return events.writes == 1; }, 5s));
  loop.spinUntil([] { return false; }, 50ms);
  EXPECT_EQ(events.writes, 1);
  EXPECT_EQ(client.receive(2s, 50ms), answer);

  // A client that does not read: what the system cannot take waits in the
  // queue, and later answers go behind it, never past it.
  Bytes sent;
  Bytes chunk(16 * 1024);
  for (int i = 0; i < 1024 && events.connection->bytesToWrite() == 0; ++i) {
    for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<std::uint8_t>(i * 7 + k);
    events.connection->send(chunk.data(), static_cast<int>(chunk.size()));
    sent.insert(sent.end(), chunk.begin(), chunk.end());
  }
  ASSERT_GT(events.connection->bytesToWrite(), 0) << "the system took everything";
  for (std::uint8_t tail = 1; tail <= 3; ++tail) {
    const Bytes small = {tail, tail, tail};
    events.connection->send(small.data(), 3);
    sent.insert(sent.end(), small.begin(), small.end());
  }
  Bytes received;
  std::thread reader([&] {
    while (received.size() < sent.size()) {
      const Bytes part = client.receive(10s, 200ms);
      if (part.empty()) break;
      received.insert(received.end(), part.begin(), part.end());
    }
  });
  loop.spinUntil([&] { return events.connection->bytesToWrite() == 0; }, 30s);
  reader.join();
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the bytes arrived out of order";
  server.close();
}

}  // namespace
}  // namespace norva
