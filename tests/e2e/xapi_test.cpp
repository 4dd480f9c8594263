// The real agent with the real CTI server library and pbxsim: a CTI client
// on the network follows the lines and dials through the agent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform/posix/dl_library_loader.h"
#include "support/installed_copy.h"
#include "support/notify_socket.h"
#include "support/line_client.h"
#include "support/process.h"
#include "support/tcp_client.h"
#include "xapi/txapi.h"

namespace norva {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reads messages until one satisfies `want`; null when none came in time.
template <typename Want>
json waitFor(test::LineClient& c, Want want, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto line = c.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    const json m = json::parse(*line, nullptr, false);
    if (m.is_object() && want(m)) return m;
  }
  return json();
}

TEST(XapiLibraryE2E, TheShippedLibraryHasEveryEntryPointTheBridgeLooksFor) {
  DlLibraryLoader loader(NORVA_BIN_DIR);
  TXAPI x(loader);
  ASSERT_TRUE(x.module);
  EXPECT_TRUE(x.active);
  EXPECT_TRUE(x.PutResult && x.PutLink && x.TakeError);
}

// pbxsim and the agent with the CTI library on a free port, in a copy of
// the runnable tree.
class XapiE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pbx.waitForStdout("pty ", 10s)) << pbx.stderrText();
    copy.dir.write("XAPISrvr.INI", "[Server]\nPort=" + std::to_string(port) + "\n");
  }
  // Starts the agent; `extra` goes into NAgent.INI.
  void startAgent(const std::string& extra = "") {
    copy.dir.write("NAgent.INI", "[Set]\nLang=Eng\nXAPI=1\nUctFile=" + copy.dir.file("calls.txt") +
                                     "\n[Prefix]\n9=00\n[Devices]\nCOM2=" + link + "\n" + extra);
    agent.emplace(copy.program(), std::vector<std::string>{"/service"}, test::serviceEnv());
    ASSERT_TRUE(agent->waitForStderr("XAPI Init", 10s)) << agent->stderrText();
  }
  void stopAgent() {
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), std::optional<int>(0));
  }

  test::InstalledCopy copy;
  const std::string link = copy.dir.file("ttyPBX");
  test::Process pbx{test::Process::WithStdio{}, copy.dir.file("pbxsim"), {"--link", link}};
  const int port = test::freeTcpPort();
  std::optional<test::Process> agent;
};

TEST_F(XapiE2E, ACtiClientSeesLinesAndCallersAndDialsThroughTheAgent) {
  startAgent();
  ASSERT_TRUE(agent->waitForStderr("XAPISrvr: CTI clients on 127.0.0.1:" + std::to_string(port), 5s))
      << agent->stderrText();

  test::LineClient client(port);
  ASSERT_TRUE(client.connected());
  const json up = waitFor(client, [](const json& m) { return m["type"] == "link" && m["up"] == true; });
  ASSERT_TRUE(up.is_object()) << agent->stderrText();
  const json lines = waitFor(client, [](const json& m) { return m["type"] == "lines"; });
  ASSERT_TRUE(lines.is_object()) << agent->stderrText();
  ASSERT_EQ(lines["lines"].size(), 8u);
  EXPECT_EQ(lines["lines"][0]["number"], "21");
  const json full = waitFor(client, [](const json& m) { return m["type"] == "states"; });
  ASSERT_TRUE(full.is_object());
  EXPECT_EQ(full["full"], true);
  EXPECT_EQ(full["lines"][3]["state"], 0);

  // Line 3 rings with a caller number.
  ASSERT_TRUE(pbx.writeStdin("caller 3 0044123\nline 3 8 0 0 1\n"));
  const json ringing = waitFor(client, [](const json& m) {
    return m["type"] == "states" && m["full"] == false && !m["lines"].empty() &&
           m["lines"][0]["line"] == 3;
  });
  ASSERT_TRUE(ringing.is_object()) << agent->stderrText();
  EXPECT_EQ(ringing["lines"][0]["state"], 8);
  EXPECT_EQ(ringing["lines"][0]["callerFlag"], true);
  const json caller = waitFor(client, [](const json& m) { return m["type"] == "caller"; });
  EXPECT_EQ(caller, (json{{"type", "caller"}, {"line", 3}, {"number", "0044123"}}));

  // A dial, then a speaker from another client at once, then two commands in
  // one write: each reaches the PBX whole, with its own station and digits,
  // and each client hears of its own.
  test::LineClient other(port);
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(client.send(R"({"id":7,"command":"dial","station":5,"number":"9123"})" "\n"));
  ASSERT_TRUE(other.send(R"({"id":"o","command":"speaker","station":6})" "\n"));
  ASSERT_TRUE(client.send(R"({"id":8,"command":"takeFromQueue","station":5,"queue":2})" "\n"
                          R"({"id":9,"command":"dial","station":4,"number":"55"})" "\n"));
  const auto resultOf = [](test::LineClient& c, const json& id) {
    return waitFor(c, [&](const json& m) { return m["type"] != "ack" && m.contains("id") && m["id"] == id; });
  };
  for (const int id : {7, 8, 9}) {
    EXPECT_EQ(resultOf(client, id), (json{{"type", "result"}, {"id", id},
                                          {"command", id == 8 ? "takeFromQueue" : "dial"}, {"status", 0}}))
        << agent->stderrText();
  }
  EXPECT_EQ(resultOf(other, "o")["status"], 0);
  // After the agent's prefix table: 9123 becomes 00123.
  for (const char* sent : {" 12 05 0A 0A 01 02 03\n", " 12 06 53\n", " 22 05 02\n", " 12 04 05 05\n"}) {
    EXPECT_TRUE(pbx.waitForStdout(sent, 5s)) << sent << pbx.stdoutText();
  }
  EXPECT_TRUE(agent->waitForStderr("XAPI Message VOL 00123", 2s)) << agent->stderrText();

  // The PBX's refusal is the command's result; a number it cannot dial is
  // refused by the server.
  ASSERT_TRUE(pbx.writeStdin("fail 18 * 5\necho refusing\n"));
  ASSERT_TRUE(pbx.waitForStdout("echo refusing", 5s));
  ASSERT_TRUE(client.send(R"({"id":10,"command":"volumeUp","station":5})" "\n"
                          R"({"id":11,"command":"dial","station":5,"number":"+420 123"})" "\n"));
  EXPECT_EQ(resultOf(client, 11)["error"], "the number holds \"+\", which cannot be dialled");
  EXPECT_EQ(resultOf(client, 10)["status"], 5);

  stopAgent();
  EXPECT_TRUE(client.closedByPeer(5s));
}

TEST_F(XapiE2E, TheExampleClientFollowsLinesAndCallersAndDials) {
  // A one-second pause after a lost link.
  startAgent("[Timer]\nMaxErrorTick=10\n");
  test::Process example(test::Process::WithStdio{}, NORVA_SOURCE_DIR "/examples/cti_client.py",
                        {"--port", std::to_string(port), "--from", "22", "--dial", "9123", "--follow"});
  const auto says = [&](const std::string& line, std::chrono::milliseconds timeout = 10s) {
    return example.waitForStdout("CTI: " + line + "\n", timeout);
  };
  ASSERT_TRUE(says("connected to XAPISrvr, protocol 2")) << example.stdoutText() << example.stderrText();
  ASSERT_TRUE(says("link to the PBX up")) << example.stdoutText() << agent->stderrText();
  EXPECT_TRUE(says("8 lines: 0=21 1=22 2=23 3=24 4=25 5=26 6=27 7=28")) << example.stdoutText();
  // Line 1 is numbered 22; with line offset 0 its station is 1.
  EXPECT_TRUE(says("dial 9123 from station 1: done")) << example.stdoutText();
  EXPECT_TRUE(pbx.waitForStdout(" 12 01 0A 0A 01 02 03\n", 5s)) << pbx.stdoutText();

  // The agent asks for a caller number when the flag comes up between two
  // line-state answers: the line rings once the first picture is there.
  ASSERT_TRUE(says("all 8 lines idle")) << example.stdoutText();
  ASSERT_TRUE(pbx.writeStdin("caller 2 0044777888\nline 2 8 0 0 1\n"));
  EXPECT_TRUE(says("line 2 ringing")) << example.stdoutText();
  EXPECT_TRUE(says("line 2 ringing, caller 0044777888")) << example.stdoutText();
  ASSERT_TRUE(pbx.writeStdin("line 2 0 0 0 0\n"));
  EXPECT_TRUE(says("line 2 idle")) << example.stdoutText();

  ASSERT_TRUE(pbx.writeStdin("silent on\n"));
  EXPECT_TRUE(says("link to the PBX down", 20s)) << example.stdoutText();
  ASSERT_TRUE(pbx.writeStdin("silent off\n"));
  EXPECT_TRUE(says("link to the PBX up", 20s)) << example.stdoutText();

  stopAgent();
  EXPECT_EQ(example.wait(10s), std::optional<int>(0));  // the dial's outcome
  EXPECT_TRUE(says("the server closed the connection", 1s)) << example.stdoutText();
}

TEST_F(XapiE2E, AServerThatCannotListenIsAFailureInTheAgentsLog) {
  // Someone else holds the port.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  startAgent();
  EXPECT_TRUE(agent->waitForStderr(
      "!Err XAPISrvr: cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use", 5s))
      << agent->stderrText();
  stopAgent();
  ::close(taken);
}

}  // namespace
}  // namespace norva
