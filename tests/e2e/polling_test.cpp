// The real program polling pbxsim: call records end up in the accounting file.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "support/installed_copy.h"
#include "support/notify_socket.h"
#include "support/process.h"

namespace norva {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(PollingE2E, FetchesAccountingRecordsIntoTheFileAndPollsOn) {
  test::InstalledCopy copy;
  const std::string link = copy.dir.file("ttyPBX");
  test::Process pbx(test::Process::WithStdio{}, copy.dir.file("pbxsim"), {"--link", link});
  ASSERT_TRUE(pbx.waitForStdout("pty ", 10s)) << pbx.stderrText();
  ASSERT_TRUE(pbx.writeStdin("record 21 0044123456 00:01:12\nrecord 22 \xE8\xED\x73lo 00:00:09\n"));
  const std::string calls = copy.dir.file("calls.txt");
  copy.dir.write("NAgent.INI", "[Set]\nLang=Eng\nUctFile=" + calls + "\n[Devices]\nCOM2=" + link +
                                   "\n[Timer]\nURIntervalBezDat=300\n");
  test::Process agent(copy.program(), {"/service"}, test::serviceEnv());

  const std::string expected = "21 0044123456 00:01:12\r\n22 \xE8\xED\x73lo 00:00:09\r\n";
  std::string content;
  for (int i = 0; i < 100 && content != expected; ++i) {
    std::this_thread::sleep_for(100ms);
    content = readFile(calls);
  }
  EXPECT_EQ(content, expected) << agent.stderrText();

  // A record added later arrives too, and the agent keeps asking.
  ASSERT_TRUE(pbx.writeStdin("record 23 112 00:00:20\n"));
  for (int i = 0; i < 100 && content.find("23 112") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    content = readFile(calls);
  }
  EXPECT_EQ(content, expected + "23 112 00:00:20\r\n");
  // Start requests and the line list, then accounting reads: the PBX's last
  // record again (command 5), as at every start, then the next ones (4).
  EXPECT_TRUE(pbx.waitForStdout("rx 1 0D\n", 2s)) << pbx.stdoutText();
  EXPECT_TRUE(pbx.waitForStdout("rx 4 05\n", 2s)) << pbx.stdoutText();
  EXPECT_TRUE(pbx.waitForStdout("rx 5 04\n", 2s)) << pbx.stdoutText();
  EXPECT_TRUE(agent.waitForStderr("<COM 23 112 00:00:20", 2s)) << agent.stderrText();

  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(10s), std::optional<int>(0));
  // The tear-down's last word to the PBX: all message counters cleared.
  EXPECT_TRUE(pbx.waitForStdout(" 01 11 00 ", 5s)) << pbx.stdoutText();
}

// Names from the configuration are Windows-1250; on disk they are UTF-8.
// A run killed outright leaves the file for the next run to go on from.
TEST(PollingE2E, ARunAfterAKillStoresEachRecordOnceInTheFileTheSettingsName) {
  test::InstalledCopy copy;
  const std::string link = copy.dir.file("linka-\xC4\x8D");  // "linka-č"
  test::Process pbx(test::Process::WithStdio{}, copy.dir.file("pbxsim"), {"--link", link});
  ASSERT_TRUE(pbx.waitForStdout("pty ", 10s)) << pbx.stderrText();
  ASSERT_TRUE(pbx.writeStdin("record R0\nrecord R1\n"));
  copy.dir.write("NAgent.INI", "[Set]\nLang=Eng\nUctFile=" + copy.dir.file("\xFA\xE8ty.txt") +
                                   "\n[Devices]\nCOM2=" + copy.dir.file("linka-\xE8") +
                                   "\n[Timer]\nURIntervalBezDat=300\n");
  const std::string calls = copy.dir.file("\xC3\xBA\xC4\x8Dty.txt");  // "účty.txt"
  const auto waitFor = [&](const std::string& expected) {
    std::string content;
    for (int i = 0; i < 100 && content != expected; ++i) {
      std::this_thread::sleep_for(100ms);
      content = readFile(calls);
    }
    return content;
  };
  {
    test::Process agent(copy.program(), {"/service"}, test::serviceEnv());
    EXPECT_EQ(waitFor("R0\r\nR1\r\n"), "R0\r\nR1\r\n") << agent.stderrText();
    agent.signal(SIGKILL);
    agent.wait(10s);
  }
  // The next run asks for the PBX's last record again: R1 is in the file already.
  ASSERT_TRUE(pbx.writeStdin("echo second run\n"));
  ASSERT_TRUE(pbx.waitForStdout("echo second run\n", 5s));
  const std::size_t mark = pbx.stdoutText().find("echo second run\n");
  test::Process agent(copy.program(), {"/service"}, test::serviceEnv());
  for (int i = 0; i < 100 && pbx.stdoutText().find(" 05\n", mark) == std::string::npos; ++i) {
    pbx.waitForStdout("\x01", 100ms);  // reads what has come
  }
  EXPECT_NE(pbx.stdoutText().find(" 05\n", mark), std::string::npos) << pbx.stdoutText();
  ASSERT_TRUE(pbx.writeStdin("record R2\n"));
  EXPECT_EQ(waitFor("R0\r\nR1\r\nR2\r\n"), "R0\r\nR1\r\nR2\r\n") << agent.stderrText();
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace norva
