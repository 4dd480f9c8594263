// The real program as a gateway: TCP clients on the loopback network
// (127.0.0.2 stands for another machine), pbxsim on a pseudo-terminal.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/installed_copy.h"
#include "support/notify_socket.h"
#include "support/process.h"
#include "support/tcp_client.h"

namespace norva {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Each test starts pbxsim and then the program as a service reading NAgent.INI from the installed
// copy; TearDown stops only the agent and expects exit status 0 after SIGTERM.
class GatewayE2E : public ::testing::Test {
 protected:
  // `limit`: the agent runs with at most that many descriptors.
  void startBoth(const std::string& setKeys = "", bool waitForLines = true, int limit = 0) {
    // pbxsim prints "pty " once its pseudo-terminal exists at link, and [Devices] COM2 names that
    // same path, so the agent must start only after this wait succeeds.
    pbx = std::make_unique<test::Process>(test::Process::WithStdio{}, copy.dir.file("pbxsim"),
                                          std::vector<std::string>{"--link", link});
    ASSERT_TRUE(pbx->waitForStdout("pty ", 10s)) << pbx->stderrText();
    // setKeys land at the head of [Set] so a test can add keys there; moreSections comes last,
    // after [Timer], so it can add whole sections such as [Access].
    copy.dir.write("NAgent.INI", "[Set]\n" + setKeys + "Lang=Eng\nIPPort=" + std::to_string(port) +
                                     "\nUctFile=" + copy.dir.file("calls.txt") +
                                     "\n[Devices]\nCOM2=" + link +
                                     "\n[Timer]\nURIntervalBezDat=300\n" + moreSections);
    // With a limit the program runs under prlimit with soft and hard descriptor limits equal, e.g.
    // 32 gives "--nofile=32:32".
    if (limit > 0) {
      const std::string n = std::to_string(limit);
      agent = std::make_unique<test::Process>(
          "/usr/bin/prlimit", std::vector<std::string>{"--nofile=" + n + ":" + n, copy.program(), "/service"},
          test::serviceEnv());
    } else {
      agent = std::make_unique<test::Process>(copy.program(), std::vector<std::string>{"/service"},
                                              test::serviceEnv());
    }
    // Tests that check start-up failures return here and watch the log themselves.
    if (!waitForLines) return;
    // Past the start requests: the line list (00 0E 00) has been answered.
    ASSERT_TRUE(pbx->waitForStdout(" 00 0E 00\n", 10s)) << agent->stderrText();
    ASSERT_TRUE(agent->waitForStderr("Line list", 5s)) << agent->stderrText();
  }
  void TearDown() override {
    if (agent) {
      agent->signal(SIGTERM);
      EXPECT_EQ(agent->wait(10s), std::optional<int>(0));
    }
  }
  // The search resumes one past each hit, so overlapping matches count: "aa" in "aaa" gives 2.
  std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
  }

  // Must be set before startBoth, which writes it into the INI.
  std::string moreSections;  // written after the others
  test::InstalledCopy copy;
  const std::string link = copy.dir.file("ttyPBX");
  const int port = test::freeTcpPort();
  std::unique_ptr<test::Process> pbx;
  std::unique_ptr<test::Process> agent;
};

TEST_F(GatewayE2E, ForwardsAReadAndAnswersALineListFromItsCache) {
  startBoth();
  test::TcpClient client(port, 5s);
  ASSERT_TRUE(client.connected());

  // The information record (command 2) goes to the PBX and back.
  ASSERT_TRUE(client.send({2}));
  // The information reply is 8 bytes, the first being status 0.
  const Bytes info = client.receive(3s);
  ASSERT_EQ(info.size(), 8u) << agent->stderrText();
  EXPECT_EQ(info[0], 0);
  EXPECT_TRUE(pbx->waitForStdout(" 02\n", 2s));

  // The line list was read by the agent itself at start: a client gets it
  // from the cache, and the PBX sees no second such read.
  pbx->waitForStdout("\n", 300ms);
  // The short wait before collects pbx output already on its way, so reads is settled before the
  // client asks.
  const std::size_t reads = count(pbx->stdoutText(), " 00 0E 00\n");
  ASSERT_TRUE(client.send({0, 14, 0}));
  const Bytes lines = client.receive(3s);
  // The reply repeats the 3-byte request and adds 8 entries of 4 bytes: 3 + 32 = 35.
  ASSERT_EQ(lines.size(), 3u + 8 * 4);
  EXPECT_EQ((Bytes{lines[0], lines[1], lines[2]}), (Bytes{0, 14, 0}));
  EXPECT_TRUE(agent->waitForStderr("<CCH", 2s)) << agent->stderrText();
  // Waiting for text that never comes is a 500 ms pause that still gathers output, so a late
  // second read would show in the count.
  pbx->waitForStdout("never", 500ms);
  EXPECT_EQ(count(pbx->stdoutText(), " 00 0E 00\n"), reads);
}

TEST_F(GatewayE2E, HandsOutAccountingRecordsWithNextAndAgain) {
  startBoth("SendUct=1\n");
  // Both records reach the agent before any client asks; the second one's log line marks that
  // point.
  ASSERT_TRUE(pbx->writeStdin("record 21 0044123456 00:01:12\nrecord 22 112 00:00:09\n"));
  ASSERT_TRUE(agent->waitForStderr("<COM 22 112 00:00:09", 10s)) << agent->stderrText();

  test::TcpClient client(port, 5s);
  auto ask = [&](std::uint8_t command) {
    client.send({command});
    const Bytes r = client.receive(3s);
    return std::string(r.begin(), r.end());
  };
  // Command 4 hands out the next record and 5 repeats the last one; the literal is split after
  // "\0" so the digits are not read as part of an octal escape, giving 1 + 22 = 23 bytes.
  EXPECT_EQ(ask(4), std::string("\0" "21 0044123456 00:01:12", 23));
  EXPECT_EQ(ask(5), std::string("\0" "21 0044123456 00:01:12", 23));
  EXPECT_EQ(ask(4), std::string("\0" "22 112 00:00:09", 16));
  // With both records taken, the reply is the 0 byte alone.
  EXPECT_EQ(ask(4), std::string("\0", 1));
}

TEST_F(GatewayE2E, ANewClientOnTheSameSocketNumberGetsNothingMeantForTheOneBefore) {
  startBoth("MaxCache=0\n");
  // The delay keeps the PBX answer to the first client pending until after that client is gone.
  ASSERT_TRUE(pbx->writeStdin("delay 800\n"));
  auto first = std::make_unique<test::TcpClient>(port, 5s);
  ASSERT_TRUE(first->send({2}));
  ASSERT_TRUE(agent->waitForStderr("<IP:127.0.0.1:", 2s));
  first.reset();  // gone before the PBX answers
  // Time for the agent to close its end, so that the system hands the same
  // descriptor to the next connection.
  std::this_thread::sleep_for(300ms);
  test::TcpClient second(port, 5s);
  // Any bytes here could only be the first client's delayed answer.
  EXPECT_EQ(second.receive(2s), Bytes{}) << "the departed client's answer went astray";

  ASSERT_TRUE(second.send({2}));
  EXPECT_EQ(second.receive(3s).size(), 8u);
  // Both were the same socket number to the agent: the case that matters.
  const std::regex tag("<IP:127\\.0\\.0\\.1:(\\d+) ");
  // A pause of 500 ms that pulls in everything the agent has written so far.
  agent->waitForStderr("(collect what it wrote)", 500ms);
  std::vector<std::string> numbers;
  const std::string& log = agent->stderrText();
  for (auto it = std::sregex_iterator(log.begin(), log.end(), tag); it != std::sregex_iterator(); ++it) {
    numbers.push_back((*it)[1]);
  }
  ASSERT_EQ(numbers.size(), 2u) << log;
  EXPECT_EQ(numbers[0], numbers[1]);
}

TEST_F(GatewayE2E, ListensOnceAnotherProgramHasFreedThePort) {
  // This socket holds the port before the agent starts, so its first attempt to listen fails and
  // only a later retry can succeed.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  startBoth("", false);
  ASSERT_TRUE(agent->waitForStderr("!Err TCP server could not be opened", 10s)) << agent->stderrText();
  ::close(holder);
  ASSERT_TRUE(agent->waitForStderr("-OK- TCP server listening", 10s)) << agent->stderrText();
  test::TcpClient client(port, 5s);
  ASSERT_TRUE(client.send({2}));
  EXPECT_EQ(client.receive(3s).size(), 8u);
}

TEST_F(GatewayE2E, OutOfDescriptorsItNeitherSpinsNorStopsAccepting) {
  // Thirty-two descriptors, then forty more clients than the agent can hold.
  startBoth("", true, 32);
  test::TcpClient first(port, 5s);
  ASSERT_TRUE(first.send({2}));
  ASSERT_EQ(first.receive(3s).size(), 8u);
  std::vector<std::unique_ptr<test::TcpClient>> crowd;
  for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<test::TcpClient>(port, 2s));

  std::this_thread::sleep_for(500ms);
  // CPU ticks over 2 s must stay under half a second's worth, e.g. under 50 at 100 ticks per
  // second, which a loop retrying accept at once would exceed.
  const long before = test::cpuTicks(agent->pid());
  std::this_thread::sleep_for(2s);
  const long used = test::cpuTicks(agent->pid()) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "a failing accept must not be retried at once";
  ASSERT_TRUE(first.send({2}));
  EXPECT_EQ(first.receive(3s).size(), 8u) << "the clients already in are still served";

  // Closing the crowd frees the agent's descriptors again.
  crowd.clear();
  test::TcpClient late(port, 5s);
  ASSERT_TRUE(late.send({2}));
  EXPECT_EQ(late.receive(5s).size(), 8u) << "accepting again once descriptors are free";
}

// A write the PBX simulator logs as " 01 40 07 2A" when it arrives.
const Bytes kWrite = {1, 0x40, 7, 42};
// pbxsim's log line for kWrite; counting it shows whether the write reached the PBX.
const char kWriteSeen[] = " 01 40 07 2A\n";

TEST_F(GatewayE2E, AClientFromOutsideAllowIsClosedBeforeItsRequestIsRead) {
  moreSections = "[Access]\nAllow=127.0.0.1\n";
  startBoth("IPListen=127.0.0.1, 192.0.2.1\n");
  // An address this machine does not have is named; the other one serves.
  EXPECT_TRUE(agent->waitForStderr("!Err TCP server could not be opened 192.0.2.1 (", 5s))
      << agent->stderrText();
  EXPECT_FALSE(test::TcpClient(port, 300ms, nullptr, "127.0.0.2").connected())
      << "nothing listens on the other loopback addresses";

  test::TcpClient stranger(port, 5s, "127.0.0.2");
  ASSERT_TRUE(stranger.connected());
  stranger.send(kWrite);
  EXPECT_TRUE(stranger.closedByPeer(5s));
  ASSERT_TRUE(agent->waitForStderr(" Refused: not in [Access] Allow", 5s)) << agent->stderrText();
  // A single log line for this client means it was refused and no request from it was handled.
  EXPECT_EQ(count(agent->stderrText(), "<IP:127.0.0.2:"), 1u) << "the refusal, no request";

  test::TcpClient local(port, 5s);
  ASSERT_TRUE(local.send({2}));
  EXPECT_EQ(local.receive(3s).size(), 8u);
  // The stranger's write never reached pbxsim.
  EXPECT_EQ(count(pbx->stdoutText(), kWriteSeen), 0u) << pbx->stdoutText();
}

TEST_F(GatewayE2E, AReadOnlyClientReadsAndItsWriteNeverReachesThePbx) {
  moreSections = "[Access]\nReadOnly=127.0.0.2\n";
  startBoth();
  test::TcpClient reader(port, 5s, "127.0.0.2");
  ASSERT_TRUE(reader.send({2}));
  EXPECT_EQ(reader.receive(3s).size(), 8u);
  ASSERT_TRUE(reader.send(kWrite));
  // A write from a read-only client is answered with the single byte 0xFF.
  EXPECT_EQ(reader.receive(3s), Bytes{0xFF});
  EXPECT_TRUE(agent->waitForStderr("!Err Read-only client 127.0.0.2:", 5s)) << agent->stderrText();

  // The same write from a full client does reach it: the log would show it.
  test::TcpClient writer(port, 5s);
  ASSERT_TRUE(writer.send(kWrite));
  EXPECT_EQ(writer.receive(3s).at(0), 0);
  ASSERT_TRUE(pbx->waitForStdout(kWriteSeen, 3s));
  // Exactly once: from the full client, never from the read-only one.
  EXPECT_EQ(count(pbx->stdoutText(), kWriteSeen), 1u) << pbx->stdoutText();
}

}  // namespace
}  // namespace norva
