// The real program, started as the service manager would start it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/installed_copy.h"
#include "support/notify_socket.h"
#include "support/process.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace norva {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::InstalledCopy;
using test::kHeadlessEnv;
using test::serviceEnv;

TEST(ServiceMode, StartsWithoutADisplayAndEndsCleanlyOnSigterm) {
  InstalledCopy copy;
  test::PtyPair line;
  ASSERT_TRUE(line.ok());
  copy.dir.write("NAgent.INI", "[Set]\r\nLang=Eng\r\n[Devices]\r\nCOM2=" + line.slavePath() + "\r\n");
  const test::TempDir elsewhere;  // the working folder is not the program's
  test::Process agent(copy.program(), {"/service"}, serviceEnv(), elsewhere.path());
  ASSERT_TRUE(agent.waitForStderr("Start Norva Agent ----", 10s)) << agent.stderrText();
  // The line opens; only the mail gateway, which has no configuration here, fails.
  ASSERT_TRUE(agent.waitForStderr("Mail gateway", 10s)) << agent.stderrText();
  EXPECT_NE(agent.stderrText().find("-OK- Serial port opened"), std::string::npos)
      << agent.stderrText();
  EXPECT_EQ(agent.stderrText().find("not found"), std::string::npos) << agent.stderrText();
  agent.signal(SIGTERM);
  const auto status = agent.wait(10s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*status, 0) << agent.stderrText();
  EXPECT_FALSE(agent.exitedBySignal());
  // One line per log line, with the time stamp, the tag and the text.
  const std::string& err = agent.stderrText();
  const std::string first = err.substr(0, err.find('\n'));
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d\d:\d\d:\d\d\.\d  ---- Start Norva Agent ----)")))
      << first;
}

TEST(ServiceMode, MissingConfigurationIsLoggedAndTheAgentRunsOn) {
  InstalledCopy copy;
  test::Process agent(copy.program(), {"/service"}, serviceEnv(), copy.dir.path());
  ASSERT_TRUE(agent.waitForStderr("!Err The configuration file was not found", 10s))
      << agent.stderrText();
  // The Czech or English wording is the language file's; the line carries it in UTF-8.
  EXPECT_NE(agent.stderrText().find("Start Norva Agent ----"), std::string::npos);
  agent.signal(SIGINT);
  const auto status = agent.wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(fs::exists(copy.dir.file("NAgent.INI")));
}

// Under a stand-in for the service manager: what it hears, and in which order.
TEST(ServiceMode, ReportsStartingReadyStoppingAndStoppedToTheManager) {
  InstalledCopy copy;
  const std::string link = copy.dir.file("ttyPBX");
  test::Process pbx(test::Process::WithStdio{}, copy.dir.file("pbxsim"), {"--link", link});
  ASSERT_TRUE(pbx.waitForStdout("pty ", 10s)) << pbx.stderrText();
  copy.dir.write("NAgent.INI", "[Set]\nLang=Eng\n[Devices]\nCOM2=" + link + "\n");
  test::NotifySocket manager;
  test::Process agent(copy.program(), {"/service"}, manager.serviceEnv());
  ASSERT_TRUE(manager.waitFor("READY=1", 10s)) << agent.stderrText();
  // Ready only once the window-less start has opened the line: its log line
  // was written before the report, so it already waits in the pipe.
  EXPECT_TRUE(agent.waitForStderr("-OK- Serial port opened", 5ms)) << agent.stderrText();
  ASSERT_TRUE(pbx.waitForStdout("rx 1 0D\n", 5s)) << pbx.stdoutText();
  EXPECT_FALSE(manager.waitFor("STOPPING=1", 200ms)) << "stopping before it was asked to";

  agent.signal(SIGTERM);
  ASSERT_TRUE(manager.waitFor("STATUS=Stopped", 10s)) << agent.stderrText();
  const auto status = agent.wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // The tear-down's last word to the exchange: every message counter cleared.
  ASSERT_TRUE(pbx.waitForStdout(" 01 11 00", 5s)) << pbx.stdoutText();
  const std::string& heard = pbx.stdoutText();
  const std::string lastRequest = heard.substr(heard.rfind("rx "));
  EXPECT_NE(lastRequest.find(" 01 11 00"), std::string::npos) << heard;

  const std::vector<std::string> expected = {
      "STATUS=Start pending (1)\nEXTEND_TIMEOUT_USEC=3000000",
      "STATUS=Start pending (2)\nEXTEND_TIMEOUT_USEC=3000000",
      "READY=1\nSTATUS=Running",
      "STOPPING=1\nSTATUS=Stop pending (3)",
      "STATUS=Stopped",
  };
  EXPECT_EQ(manager.messages(), expected);
}

TEST(ServiceMode, StartedByHandWithoutAManagerItSaysSoAndEnds) {
  InstalledCopy copy;
  copy.dir.write("NAgent.INI", "[Set]\nLang=Eng\n");
  std::vector<std::string> env = kHeadlessEnv;
  env.push_back("NOTIFY_SOCKET");
  test::Process agent(copy.program(), {"/service"}, env);
  const auto status = agent.wait(10s);
  ASSERT_TRUE(status.has_value()) << "still running: " << agent.stderrText();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(agent.stderrText().find("StartServiceCtrlDispatcher failed."), std::string::npos)
      << agent.stderrText();
  // The agent itself never started.
  EXPECT_EQ(agent.stderrText().find("Start Norva Agent"), std::string::npos) << agent.stderrText();
}

// A USB adapter that appears only after the service started.
TEST(ServiceMode, APortMissingAtStartIsLookedForAndTheStatusLineSaysSo) {
  InstalledCopy copy;
  const std::string link = copy.dir.file("ttyPBX");  // not there yet
  copy.dir.write("NAgent.INI", "[Set]\nLang=Eng\n[Devices]\nCOM2=" + link + "\n");
  test::NotifySocket manager;
  test::Process agent(copy.program(), {"/service"}, manager.serviceEnv());
  ASSERT_TRUE(manager.waitFor("READY=1", 10s)) << agent.stderrText();
  ASSERT_TRUE(manager.waitForExactly(
      "STATUS=Running, serial port COM2:19200,N,8,1 missing (tried again every 3 s)", 5s))
      << agent.stderrText();

  test::Process pbx(test::Process::WithStdio{}, copy.dir.file("pbxsim"), {"--link", link});
  ASSERT_TRUE(agent.waitForStderr("-OK- Serial port opened", 10s)) << agent.stderrText();
  ASSERT_TRUE(pbx.waitForStdout(" 0D\n", 10s)) << pbx.stdoutText();  // polling began
  EXPECT_TRUE(manager.waitForExactly("STATUS=Running", 5s));
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(10s), std::optional<int>(0));
  const std::string& err = agent.stderrText();
  auto count = [&err](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("!Err Serial port could not be opened: COM2:19200,N,8,1"), 1u) << err;
  EXPECT_EQ(count("-OK- Serial port opened"), 1u) << err;
}

TEST(ServiceMode, TheWatchdogIsFedFromTheAgentsLoopOnlyWhenItIsMeantForIt) {
  InstalledCopy copy;
  copy.dir.write("NAgent.INI", "[Set]\nLang=Eng\n");
  struct Case {
    const char* pid;  // WATCHDOG_PID: unset, or another process's
    bool fed;
  };
  for (const Case c : {Case{nullptr, true}, Case{"1", false}}) {
    SCOPED_TRACE(c.pid ? c.pid : "no WATCHDOG_PID");
    test::NotifySocket manager;
    std::vector<std::string> env = manager.serviceEnv();
    env.push_back("WATCHDOG_USEC=400000");  // fed every 0.2 s
    env.push_back(c.pid ? std::string("WATCHDOG_PID=") + c.pid : "WATCHDOG_PID");
    test::Process agent(copy.program(), {"/service"}, env);
    ASSERT_TRUE(manager.waitFor("READY=1", 10s)) << agent.stderrText();
    EXPECT_EQ(manager.waitForExactly("WATCHDOG=1", c.fed ? 10s : 1500ms, 5), c.fed);
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(10s), std::optional<int>(0));
  }
}

// systemd hands the service a stream to the journal and names it in
// JOURNAL_STREAM; here standard error goes to a file named so.
TEST(ServiceMode, UnderTheJournalOnlyFailureLinesCarryTheErrPriority) {
  InstalledCopy copy;  // no configuration, no mail settings: two failures
  const test::TempDir out;
  const std::string log = out.file("journal");
  test::NotifySocket manager;
  test::Process agent("/bin/sh",
                      {"-c",
                       "exec 2>>\"$0\"; JOURNAL_STREAM=$(stat -L -c %d:%i \"$0\"); "
                       "export JOURNAL_STREAM; exec \"$@\"",
                       log, copy.program(), "/service"},
                      manager.serviceEnv());
  ASSERT_TRUE(manager.waitFor("READY=1", 10s));
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait(10s), std::optional<int>(0));
  std::istringstream lines(out.read("journal"));
  int failures = 0;
  int others = 0;
  for (std::string line; std::getline(lines, line);) {
    const bool failure = line.find("  !Err ") != std::string::npos;
    EXPECT_EQ(line.rfind("<3>", 0) == 0, failure) << line;
    failure ? ++failures : ++others;
  }
  EXPECT_GE(failures, 2);  // the missing configuration and the mail gateway
  EXPECT_GE(others, 2);
}

}  // namespace
}  // namespace norva
