#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "support/installed_copy.h"
#include "support/process.h"
#include "support/pty_pair.h"

using namespace std::chrono_literals;

namespace norva {
namespace {

// Bytes from the agent on the line within the time, or none.
bool lineHasData(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0) return false;
  char buf[256];
  return ::read(fd, buf, sizeof buf) > 0;
}

// The program with its window (drawn offscreen): it starts, polls the PBX
// line from under the window, and ends cleanly when asked to.
TEST(DesktopMode, RunsTheAgentUnderItsWindowAndEndsCleanly) {
  test::InstalledCopy copy;
  test::PtyPair line;
  ASSERT_TRUE(line.ok());
  copy.dir.write("NAgent.INI", "[Set]\r\nLang=De\r\n[Devices]\r\nCOM2=" + line.slavePath() + "\r\n");
  test::Process agent(copy.program(), {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen"},
                      copy.dir.path());
  EXPECT_TRUE(lineHasData(line.master(), 10000)) << agent.stderrText();
  EXPECT_FALSE(agent.wait(300ms).has_value()) << "ended by itself: " << agent.stderrText();
  agent.signal(SIGTERM);
  const auto status = agent.wait(10s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*status, 0) << agent.stderrText();
  EXPECT_FALSE(agent.exitedBySignal());
}

// Only the parameters are searched for "/service", not the program's path.
TEST(DesktopMode, AProgramInAFolderNamedServicesStartsItsWindow) {
  test::InstalledCopy copy("services");
  test::PtyPair line;
  ASSERT_TRUE(line.ok());
  copy.dir.write("services/NAgent.INI",
                 "[Set]\nLang=Eng\n[Devices]\nCOM2=" + line.slavePath() + "\n");
  test::Process agent(copy.program(), {},
                      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen", "NOTIFY_SOCKET"},
                      copy.dir.path());
  EXPECT_TRUE(lineHasData(line.master(), 10000)) << agent.stderrText();
  EXPECT_FALSE(agent.wait(300ms).has_value()) << "ended by itself: " << agent.stderrText();
  EXPECT_EQ(agent.stderrText().find("StartServiceCtrlDispatcher"), std::string::npos);
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(10s), std::optional<int>(0)) << agent.stderrText();
}

TEST(DesktopMode, WithoutADisplayItSaysWhyAndEndsInsteadOfAborting) {
  test::InstalledCopy copy;
  copy.dir.write("NAgent.INI", "[Set]\nLang=Eng\n");
  test::Process agent(copy.program(), {}, test::kHeadlessEnv);
  const auto status = agent.wait(10s);
  ASSERT_TRUE(status.has_value()) << agent.stderrText();
  EXPECT_FALSE(agent.exitedBySignal());
  EXPECT_EQ(*status, 1);
#ifdef NORVA_GUI
  EXPECT_NE(agent.stderrText().find("no display to show the window on"), std::string::npos)
#else
  EXPECT_NE(agent.stderrText().find("this build has no window"), std::string::npos)
#endif
      << agent.stderrText();
  EXPECT_NE(agent.stderrText().find("/service"), std::string::npos) << agent.stderrText();
}

// Answered before anything of Qt is made: on a server without a display too.
TEST(CommandLine, HelpAndVersionNeedNoDisplay) {
  test::InstalledCopy copy;
  test::Process help(test::Process::WithStdio{}, copy.program(), {"--help"}, test::kHeadlessEnv);
  ASSERT_EQ(help.wait(10s), std::optional<int>(0)) << help.stderrText();
  ASSERT_TRUE(help.waitForStdout("Data directory: " + copy.dir.path() + "\n", 2s))
      << help.stdoutText();
  EXPECT_NE(help.stdoutText().find("Usage: " + copy.program()), std::string::npos);
  EXPECT_NE(help.stdoutText().find("Configuration:  " + copy.program() + ".INI\n"),
            std::string::npos)
      << help.stdoutText();

  test::Process version(test::Process::WithStdio{}, copy.program(), {"/hide", "--version"},
                        test::kHeadlessEnv);
  ASSERT_EQ(version.wait(10s), std::optional<int>(0)) << version.stderrText();
  ASSERT_TRUE(version.waitForStdout("\n", 2s));
  EXPECT_TRUE(std::regex_match(version.stdoutText(),
                               std::regex(R"(Norva Agent \d\.\d\d( [A-Z])? \(\d+\.\d+\.\d+\)\n)")))
      << version.stdoutText();
}

}  // namespace
}  // namespace norva
