// The real program on an X display of its own (Xvfb) under a small window
// manager (openbox), driven with the keyboard through xdotool as a person
// drives it, and read back by its windows' titles and states. The display
// has no notification area until a test starts one (trayer).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/profile_file.h"
#include "support/installed_copy.h"
#include "support/process.h"
#include "support/tcp_client.h"

namespace norva {
namespace {

using namespace std::chrono_literals;

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// New windows get no focus from the window manager: a window comes to the
// front only when the program or the test asks for it.
constexpr const char* kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>no</focusNew><followMouse>no</followMouse></focus>
  <applications><application class="*"><focus>no</focus></application></applications>
</openbox_config>
)";

// Polls until `done` holds; a loaded machine gets the time it needs.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  for (const auto end = std::chrono::steady_clock::now() + timeout; !done();) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// An X server and a window manager of their own; both end with this object
// (or with the test process, whatever ended it).
class XSession {
 public:
  XSession() {
    server_ = std::make_unique<test::Process>(
        kXvfb, std::vector<std::string>{"-displayfd", "2", "-screen", "0", "1024x768x24",
                                        "-nolisten", "tcp"});
    // -displayfd: the server picks a free display and says its number.
    const auto number = server_->waitForStderrMatch(std::regex(R"((?:^|\n)(\d+)\n)"), 30s);
    if (!number) return;
    display_ = ":" + *number;
    dir_.write("rc.xml", kOpenboxConfig);
    wm_ = std::make_unique<test::Process>(
        "/usr/bin/openbox", std::vector<std::string>{"--config-file", dir_.file("rc.xml")}, env());
    waitFor([&] { return managed(); });
  }
  ~XSession() {
    wm_.reset();
    server_.reset();
  }

  bool ok() const { return !display_.empty() && managed(); }
  std::string describe() const {
    return "Xvfb: " + server_->stderrText() + (wm_ ? "\nopenbox: " + wm_->stderrText() : "");
  }

  // A program's environment on this display: X only, no session bus (and so
  // no notification area of that kind either).
  std::vector<std::string> env() const {
    return {"DISPLAY=" + display_, "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
            "XDG_CURRENT_DESKTOP"};
  }

  // Runs an X tool to its end; what it printed.
  std::string tool(const std::string& program, const std::vector<std::string>& args) const {
    test::Process p(test::Process::WithStdio{}, program, args, env());
    p.closeStdin();
    p.wait(30s);
    return p.stdoutText();
  }

  // The windows whose title matches, mapped or not.
  std::vector<std::string> windows(const std::string& titleRegex) const {
    std::istringstream out(tool("/usr/bin/xdotool", {"search", "--name", titleRegex}));
    std::vector<std::string> ids;
    for (std::string id; out >> id;) ids.push_back(id);
    return ids;
  }
  std::string window(const std::string& titleRegex) const {
    const auto ids = windows(titleRegex);
    return ids.empty() ? std::string() : ids.front();
  }
  // "Normal", "Iconic" (minimized), or "" for a window the manager does not
  // show (withdrawn: hidden, or never shown).
  std::string state(const std::string& id) const {
    const std::string out = tool("/usr/bin/xprop", {"-id", id, "WM_STATE"});
    std::smatch m;
    return std::regex_search(out, m, std::regex(R"(window state: (\w+))")) ? m[1].str() : "";
  }
  // Brings a window to the front and gives it the keyboard, as a click would.
  bool activate(const std::string& id) const {
    tool("/usr/bin/xdotool", {"windowactivate", "--sync", id});
    return waitFor([&] { return tool("/usr/bin/xdotool", {"getactivewindow"}) == id + "\n"; });
  }
  void keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"key", "--clearmodifiers"};
    args.insert(args.end(), keys.begin(), keys.end());
    tool("/usr/bin/xdotool", args);
  }

 private:
  // The manager is up once it names itself on the root window.
  bool managed() const {
    return tool("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
           std::string::npos;
  }

  test::TempDir dir_;
  std::string display_;
  std::unique_ptr<test::Process> server_;
  std::unique_ptr<test::Process> wm_;
};

class DesktopSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (scripts/setup test)";
    x = std::make_unique<XSession>();
    ASSERT_TRUE(x->ok()) << x->describe();
    copy.dir.write(
        "NAgent.INI",
        "[Set]\r\nLang=Eng\r\nIPListen=127.0.0.1\r\nIPPort=" + std::to_string(test::freeTcpPort()) +
            "\r\n[Devices]\r\nCOM2=" + copy.dir.file("no-such-tty") + "\r\n");
  }
  void TearDown() override {
    if (agent) {
      agent->signal(SIGTERM);
      EXPECT_EQ(agent->wait(30s), std::optional<int>(0)) << agent->stderrText();
    }
  }
  void startAgent(const std::vector<std::string>& args) {
    std::vector<std::string> env = x->env();
    env.push_back("HOME=" + copy.dir.path());
    agent = std::make_unique<test::Process>(copy.program(), args, env, copy.dir.path());
  }
  std::string language() {
    return ProfileFile(copy.program() + ".INI").readString("Set", "Lang", "");
  }

  std::unique_ptr<XSession> x;
  test::InstalledCopy copy;
  std::unique_ptr<test::Process> agent;
};

TEST_F(DesktopSession, KeyboardLanguageSwitchTitlesAndHideWithoutANotificationArea) {
  startAgent({});
  std::string main;
  ASSERT_TRUE(waitFor([&] {
    main = x->window("^Norva Agent$");
    return !main.empty() && x->state(main) == "Normal";
  })) << agent->stderrText();

  // Settings, Language, the second entry: De.
  ASSERT_TRUE(x->activate(main));
  x->keys({"alt+s", "n", "Down", "Return"});
  ASSERT_TRUE(waitFor([&] { return language() == "De"; })) << language();
  EXPECT_EQ(x->tool("/usr/bin/xdotool", {"getwindowname", main}), "Norva Agent\n");

  // Help, About: the box made at start speaks the new language.
  x->keys({"alt+h", "b"});
  std::string about;
  ASSERT_TRUE(waitFor([&] {
    about = x->window("^Über das Programm$");
    return !about.empty() && x->state(about) == "Normal";
  })) << "about box titles: English "
      << x->window("^About$") << ", Czech " << x->window("^O aplikaci$");
  ASSERT_TRUE(x->activate(about));
  x->keys({"Escape"});
  ASSERT_TRUE(waitFor([&] { return x->state(about).empty(); }));

  // Einstellungen, Dienste.
  ASSERT_TRUE(x->activate(main));
  x->keys({"alt+e", "d"});
  std::string services;
  ASSERT_TRUE(waitFor([&] {
    services = x->window("^Dienste$");
    return !services.empty() && x->state(services) == "Normal";
  }));
  ASSERT_TRUE(x->activate(services));
  x->keys({"Escape"});
  ASSERT_TRUE(waitFor([&] { return x->state(services).empty(); }));

  // Agent, Ausblenden, with no notification area: into the task bar, not
  // out of reach, and back from there.
  ASSERT_TRUE(x->activate(main));
  x->keys({"alt+a", "a"});
  ASSERT_TRUE(waitFor([&] { return x->state(main) == "Iconic"; }))
      << "window state \"" << x->state(main) << "\"";
  ASSERT_TRUE(x->activate(main));
  EXPECT_TRUE(waitFor([&] { return x->state(main) == "Normal"; }));
}

// Started hidden (as the autostart entry does) on a desktop whose
// notification area comes later: minimized meanwhile, then the icon, and
// the window goes to it.
TEST_F(DesktopSession, AHiddenStartWaitsMinimizedUntilANotificationAreaAppears) {
  startAgent({"/hide"});
  std::string main;
  ASSERT_TRUE(waitFor([&] {
    main = x->window("^Norva Agent$");
    return !main.empty() && x->state(main) == "Iconic";
  })) << "window \""
      << main << "\" state \"" << (main.empty() ? "" : x->state(main)) << "\"\n"
      << agent->stderrText();

  test::Process tray("/usr/bin/trayer", {"--edge", "top", "--align", "right"}, x->env());
  // The icon is a window of the program docked somewhere inside trayer's panel.
  const auto iconDocked = [&] {
    std::istringstream panels(x->tool("/usr/bin/xdotool", {"search", "--classname", "^panel$"}));
    for (std::string id; panels >> id;) {
      if (x->tool("/usr/bin/xwininfo", {"-tree", "-id", id}).find("(\"NAgent\" \"NAgent\")") !=
          std::string::npos) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(waitFor(iconDocked)) << tray.stderrText();
  EXPECT_TRUE(waitFor([&] { return x->state(main).empty(); })) << x->state(main);
}

}  // namespace
}  // namespace norva
