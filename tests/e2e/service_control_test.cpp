// Installing, controlling and removing the service through systemctl, with a
// stand-in systemctl that keeps the unit's state in files; and the autostart
// entry. Driven through the services dialog's logic, as the operator drives it,
// on a Qt loop: stop and start end there, in the background.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/systemctl_service_manager.h"
#include "platform/qt/qt_command_runner.h"
#include "service/service_dialog.h"
#include "service/services.h"
#include "support/qt_loop.h"
#include "support/temp_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Understands just what the agent asks. A file "deny-<command>" makes that
// command fail for want of rights, "fail-<command>" fail otherwise. With
// "stop-slowly" a stop keeps the unit deactivating until the file
// "release-stop" appears (at most 60 s), as systemctl waits for a unit that
// takes its time. A unit in "units" (the administrator's folder) wins over
// one in "lib" (the package's), as systemd's own search order has it.
const char* kFakeSystemctl = R"(#!/bin/sh
S="$(dirname "$0")/state"
U="$(dirname "$0")/units/NorvaAgent.service"
L="$(dirname "$0")/lib/NorvaAgent.service"
echo "$*" >> "$S/calls"
cmd=""
for a in "$@"; do case "$a" in --*) ;; *) [ -z "$cmd" ] && cmd="$a";; esac; done
if [ -f "$S/deny-$cmd" ]; then echo "Failed to $cmd NorvaAgent.service: Access denied" >&2; exit 1; fi
if [ -f "$S/fail-$cmd" ]; then echo "Job for NorvaAgent.service failed." >&2; exit 1; fi
case "$cmd" in
  show)
    active=inactive; [ -f "$S/active" ] && active=$(cat "$S/active")
    F=""; [ -f "$L" ] && F="$L"; [ -f "$U" ] && F="$U"
    if [ -n "$F" ]; then
      echo LoadState=loaded; echo FragmentPath=$F
      if [ -f "$S/enabled" ]; then echo UnitFileState=enabled; else echo UnitFileState=disabled; fi
    else
      echo LoadState=not-found; echo UnitFileState=; echo FragmentPath=
    fi
    echo ActiveState=$active;;
  enable) touch "$S/enabled";;
  disable) rm -f "$S/enabled";;
  start) echo active > "$S/active";;
  stop)
    if [ -f "$S/stop-slowly" ]; then
      echo deactivating > "$S/active"; n=0
      while [ ! -f "$S/release-stop" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
    fi
    echo inactive > "$S/active";;
  daemon-reload) ;;
  *) echo "unknown command $cmd" >&2; exit 1;;
esac
)";

struct ServiceControl : ::testing::Test {
  ServiceControl() {
    fs::create_directories(dir.file("state"));
    fs::create_directories(dir.file("units"));
    fs::create_directories(dir.file("lib"));
    fs::create_directories(dir.file("run-systemd"));
    dir.write("systemctl", kFakeSystemctl);
    fs::permissions(dir.file("systemctl"), fs::perms::owner_all);
  }

  Services& services() {
    SystemctlServiceManager::Paths paths;
    paths.systemctl = dir.file("systemctl");
    paths.unitDir = dir.file("units");
    paths.bootedMarker = dir.file("run-systemd");
    manager = std::make_unique<SystemctlServiceManager>(runner, paths);
    autostart = std::make_unique<XdgAutostart>(dir.file("home/.config/autostart"));
    Services::Env env;
    env.manager = manager.get();
    env.autostart = autostart.get();
    env.programPath = "/opt/norva agent/NAgent";
    env.text = [](int n) { return "text " + std::to_string(n); };
    env.showInfo = [this](const std::string& caption, const std::string& text) {
      boxes.push_back(caption + ": " + text);
    };
    svc = std::make_unique<Services>(env);
    return *svc;
  }

  // Runs the loop until `done`, or the time is up.
  static bool spin(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    return test::spinQtLoop(done, timeout);
  }
  // Stop or Start, and the buttons once the manager has answered.
  void click(ServiceDialogLogic& dialog, void (ServiceDialogLogic::*button)(),
             ServiceDialogState& s) {
    int answers = 0;
    dialog.onButtons = [&](bool stop, bool start) {
      s.stopEnabled = stop;
      s.startEnabled = start;
      ++answers;
    };
    (dialog.*button)();
    EXPECT_TRUE(spin([&] { return answers == 2; }));
    dialog.onButtons = nullptr;
  }

  void set(const std::string& name, const std::string& content = "") {
    dir.write("state/" + name, content);
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::ifstream in(dir.file("state/calls"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The commands given, without the queries.
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const std::string& c : calls()) {
      if (c.rfind("show ", 0) != 0) out.push_back(c);
    }
    return out;
  }
  bool unitExists() const { return fs::exists(dir.file("units/NorvaAgent.service")); }
  // A unit the dialog wrote, or (`where` "lib") the package's.
  void install(bool enabled, const std::string& active, const std::string& where = "units") {
    dir.write(where + "/NorvaAgent.service",
              std::string(where == "units" ? SystemctlServiceManager::kDialogUnitMark : "# x") +
                  "\n[Service]\n");
    if (enabled) set("enabled");
    set("active", active + "\n");
  }

  int argc = 1;
  char name[16] = "norva_e2e_tests";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  QtCommandRunner runner;
  test::TempDir dir;
  std::unique_ptr<SystemctlServiceManager> manager;
  std::unique_ptr<XdgAutostart> autostart;
  std::unique_ptr<Services> svc;
  std::vector<std::string> boxes;
};

TEST_F(ServiceControl, TickingInstallsAUnitThatStartsOnDemandUnlessAutomaticIsChosen) {
  struct Case {
    int startType;
    bool enabled;
  };
  for (const Case c : {Case{0, true}, Case{1, false}, Case{-1, false}}) {
    SCOPED_TRACE(c.startType);
    fs::remove(dir.file("units/NorvaAgent.service"));
    fs::remove(dir.file("state/enabled"));
    fs::remove(dir.file("state/calls"));
    ServiceDialogLogic dialog(services());
    ServiceDialogState s = dialog.FormCreate();
    EXPECT_TRUE(s.servicePage);
    EXPECT_FALSE(s.checkService);
    EXPECT_FALSE(s.stopEnabled || s.startEnabled);
    s.checkService = true;
    s.startType = c.startType;
    dialog.OKClick(s);

    EXPECT_TRUE(boxes.empty()) << boxes.front();
    ASSERT_TRUE(unitExists());
    const std::string unit = dir.read("units/NorvaAgent.service");
    // The mark the package's removal scripts look for, exactly, as the first line.
    EXPECT_EQ(unit.substr(0, unit.find('\n')), "# Written by the Norva Agent services dialog");
    EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Description=Norva Agent\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=\"/opt/norva agent/NAgent\" /service\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos) << unit;
    EXPECT_EQ(fs::exists(dir.file("state/enabled")), c.enabled);
    // Installing does not start it.
    EXPECT_FALSE(fs::exists(dir.file("state/active")));

    // The next opening finds it installed, with its start type.
    ServiceDialogLogic again(services());
    const ServiceDialogState found = again.FormCreate();
    EXPECT_TRUE(found.checkService);
    EXPECT_EQ(found.startType, c.enabled ? 0 : 1);
    EXPECT_TRUE(found.startEnabled);
    EXPECT_FALSE(found.stopEnabled);
  }
}

TEST_F(ServiceControl, UntickingStopsDisablesAndDeletesTheUnitEvenWhenTheStopFails) {
  for (const bool stopFails : {false, true}) {
    SCOPED_TRACE(stopFails);
    fs::remove(dir.file("state/calls"));
    install(true, "active");
    if (stopFails) set("fail-stop");
    ServiceDialogLogic dialog(services());
    ServiceDialogState s = dialog.FormCreate();
    ASSERT_TRUE(s.checkService);
    EXPECT_TRUE(s.stopEnabled);
    s.checkService = false;
    dialog.OKClick(s);
    // The unit goes once the stop has ended, in the background.
    ASSERT_TRUE(spin([&] { return actions().size() == 3; }));
    const std::vector<std::string> expected = {
        "--no-ask-password stop NorvaAgent.service",
        "--no-ask-password disable NorvaAgent.service",
        "--no-ask-password daemon-reload",
    };
    EXPECT_EQ(actions(), expected);
    EXPECT_FALSE(unitExists());
    EXPECT_FALSE(fs::exists(dir.file("state/enabled")));
    // A stop that failed on its own shows nothing.
    EXPECT_TRUE(boxes.empty());
  }
}

TEST_F(ServiceControl, OnlyAChangedTickActsAndANewStartTypeAloneChangesNothing) {
  install(false, "inactive");
  ServiceDialogLogic dialog(services());
  ServiceDialogState s = dialog.FormCreate();
  ASSERT_EQ(s.startType, 1);
  s.startType = 0;
  dialog.OKClick(s);
  EXPECT_TRUE(actions().empty());
  EXPECT_TRUE(unitExists());
  EXPECT_FALSE(fs::exists(dir.file("state/enabled")));
}

// A unit that takes long to stop holds neither the loop nor the dialog: the
// buttons are off while it deactivates and show how it ended afterwards.
TEST_F(ServiceControl, StopDoesNotHoldTheLoopWhileTheUnitDeactivates) {
  install(true, "active");
  set("stop-slowly");
  ServiceDialogLogic dialog(services());
  ServiceDialogState s = dialog.FormCreate();
  ASSERT_TRUE(s.stopEnabled);
  int answers = 0;
  dialog.onButtons = [&](bool stop, bool start) {
    s.stopEnabled = stop;
    s.startEnabled = start;
    ++answers;
  };
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(10);
  dialog.ButtonStopClick();
  EXPECT_EQ(answers, 1);  // both off at once
  EXPECT_FALSE(s.stopEnabled || s.startEnabled);
  ASSERT_TRUE(spin([&] { return ticks >= 20; }));
  ASSERT_TRUE(spin([&] { return dir.read("state/active") == "deactivating\n"; }));
  EXPECT_EQ(answers, 1);  // still stopping
  EXPECT_TRUE(boxes.empty());

  set("release-stop");
  ASSERT_TRUE(spin([&] { return answers == 2; }));
  EXPECT_FALSE(s.stopEnabled);
  EXPECT_TRUE(s.startEnabled);
  EXPECT_TRUE(unitExists()) << "stopping does not remove";

  click(dialog, &ServiceDialogLogic::ButtonStartClick, s);
  EXPECT_EQ(dir.read("state/active"), "active\n");
  EXPECT_FALSE(s.startEnabled);
  EXPECT_TRUE(s.stopEnabled);
}

// A systemctl that cannot even be run still answers the click: the dialog
// is never left with both buttons off.
TEST_F(ServiceControl, AStopThatCannotRunStillGivesTheButtonsBack) {
  install(true, "active");
  ServiceDialogLogic dialog(services());
  ServiceDialogState s = dialog.FormCreate();
  ASSERT_TRUE(s.stopEnabled);
  dir.write("systemctl", "\x7f" "ELF, but not a program");
  ServiceDialogState after = s;
  click(dialog, &ServiceDialogLogic::ButtonStopClick, after);
  // Nothing can be asked either: the service shows as not there.
  EXPECT_FALSE(after.stopEnabled || after.startEnabled);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ServiceControl, AfterStopAndStartTheButtonsShowWhatTheManagerSaysAndMissingRightsAre200) {
  install(true, "active");
  set("fail-stop");
  ServiceDialogLogic dialog(services());
  ServiceDialogState s = dialog.FormCreate();
  click(dialog, &ServiceDialogLogic::ButtonStopClick, s);
  // Still running: Stop stays offered. A stop that failed on its own says nothing.
  EXPECT_TRUE(s.stopEnabled);
  EXPECT_FALSE(s.startEnabled);
  EXPECT_TRUE(boxes.empty());

  fs::remove(dir.file("state/fail-stop"));
  click(dialog, &ServiceDialogLogic::ButtonStopClick, s);
  ASSERT_TRUE(s.startEnabled);
  set("deny-start");
  click(dialog, &ServiceDialogLogic::ButtonStartClick, s);
  EXPECT_TRUE(s.startEnabled);
  EXPECT_FALSE(s.stopEnabled);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "text 137: text 200");

  // A start that the unit fails leaves it stopped, and so shows it.
  fs::remove(dir.file("state/deny-start"));
  set("fail-start");
  boxes.clear();
  click(dialog, &ServiceDialogLogic::ButtonStartClick, s);
  EXPECT_TRUE(s.startEnabled);
  EXPECT_FALSE(s.stopEnabled);
  EXPECT_TRUE(boxes.empty());

  // Any other refusal of an install shows the manager's own words.
  fs::remove(dir.file("units/NorvaAgent.service"));
  set("fail-daemon-reload");
  boxes.clear();
  services().InstallService(0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "text 137: Job for NorvaAgent.service failed.");
}

TEST_F(ServiceControl, ThePackagesUnitIsEnabledDisabledStartedAndStoppedButNeverWritten) {
  install(false, "inactive", "lib");
  ServiceDialogLogic dialog(services());
  ServiceDialogState s = dialog.FormCreate();
  EXPECT_TRUE(s.checkService);
  EXPECT_TRUE(s.systemUnit);
  EXPECT_EQ(s.startType, 1);
  EXPECT_TRUE(s.startEnabled);
  s.startType = 0;
  s.checkService = false;  // the tick cannot be taken away; the start type acts
  dialog.OKClick(s);
  EXPECT_EQ(actions(), std::vector<std::string>{"--no-ask-password enable NorvaAgent.service"});

  fs::remove(dir.file("state/calls"));
  ServiceDialogLogic again(services());
  s = again.FormCreate();
  EXPECT_EQ(s.startType, 0);
  click(again, &ServiceDialogLogic::ButtonStartClick, s);
  EXPECT_TRUE(s.stopEnabled);
  click(again, &ServiceDialogLogic::ButtonStopClick, s);
  EXPECT_TRUE(s.startEnabled);
  s.startType = 1;
  again.OKClick(s);
  const std::vector<std::string> expected = {
      "--no-ask-password start NorvaAgent.service",
      "--no-ask-password stop NorvaAgent.service",
      "--no-ask-password disable NorvaAgent.service",
  };
  EXPECT_EQ(actions(), expected);
  EXPECT_FALSE(unitExists());
  EXPECT_TRUE(fs::exists(dir.file("lib/NorvaAgent.service")));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ServiceControl, AUnitInTheUnitFolderThatTheDialogDidNotWriteIsLeftAsItIs) {
  dir.write("units/NorvaAgent.service", "[Service]\nExecStart=/usr/local/bin/own\n");
  ServiceDialogLogic dialog(services());
  ServiceDialogState s = dialog.FormCreate();
  EXPECT_TRUE(s.systemUnit);
  s.checkService = false;
  dialog.OKClick(s);
  EXPECT_TRUE(actions().empty());
  // Asked directly, neither a delete nor a new unit touches it.
  bool stopped = false;
  services().StopService(true, [&](bool) { stopped = true; });
  ASSERT_TRUE(spin([&] { return stopped; }));
  services().InstallService(0);
  EXPECT_EQ(dir.read("units/NorvaAgent.service"), "[Service]\nExecStart=/usr/local/bin/own\n");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("a unit not written here is left as it is"), std::string::npos)
      << boxes[0];
}

TEST_F(ServiceControl, AManagerThatCannotBeReachedIsSaidAndTheServiceCountsAsNotInstalled) {
  fs::remove(dir.file("systemctl"));
  ServiceDialogLogic dialog(services());
  const ServiceDialogState s = dialog.FormCreate();
  EXPECT_TRUE(s.servicePage);
  EXPECT_FALSE(s.checkService);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "text 137: " + dir.file("systemctl") + ": not found");
}

TEST_F(ServiceControl, TheServiceCountsAsRunningInEveryStateButStoppedAndOnlyUnderSystemd) {
  struct Case {
    const char* active;
    bool running;
  };
  for (const Case c : {Case{"active", true}, Case{"activating", true}, Case{"deactivating", true},
                       Case{"inactive", false}, Case{"failed", false}}) {
    SCOPED_TRACE(c.active);
    install(true, c.active);
    EXPECT_EQ(services().ServiceIsRunning(), c.running);
  }
  // Not installed: not running, and nothing to say about it.
  fs::remove(dir.file("units/NorvaAgent.service"));
  set("active", "active\n");
  EXPECT_FALSE(services().ServiceIsRunning());
  // Without systemd nothing is asked.
  install(true, "active");
  fs::remove(dir.file("state/calls"));
  fs::remove(dir.file("run-systemd"));
  EXPECT_FALSE(services().ServiceIsRunning());
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(boxes.empty());
}

// On a systemd desktop the log-in entry is still the user's to choose,
// beside the service, and one does not touch the other.
TEST_F(ServiceControl, UnderSystemdTheAutostartEntryIsOfferedBesideTheService) {
  install(false, "inactive");
  ServiceDialogLogic dialog(services());
  ServiceDialogState s = dialog.FormCreate();
  EXPECT_TRUE(s.autostartPage);
  EXPECT_TRUE(s.servicePage);
  EXPECT_FALSE(s.checkAutostart);
  s.checkAutostart = true;
  dialog.OKClick(s);
  EXPECT_TRUE(fs::exists(dir.file("home/.config/autostart/NorvaAgent.desktop")));
  EXPECT_TRUE(actions().empty());
  EXPECT_TRUE(unitExists());
  ServiceDialogLogic again(services());
  EXPECT_TRUE(again.FormCreate().checkAutostart);
}

TEST_F(ServiceControl, WithoutSystemdTheDialogWritesTheAutostartEntryAtEveryOk) {
  fs::remove(dir.file("run-systemd"));
  const std::string entry = dir.file("home/.config/autostart/NorvaAgent.desktop");
  ServiceDialogLogic dialog(services());
  ServiceDialogState s = dialog.FormCreate();
  EXPECT_FALSE(s.servicePage);
  EXPECT_FALSE(s.checkAutostart);
  s.checkAutostart = true;
  dialog.OKClick(s);
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = dir.read("home/.config/autostart/NorvaAgent.desktop");
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\"/opt/norva agent/NAgent\" /hide\n"), std::string::npos) << text;

  // Written again at an OK with the tick still on (it was lost meanwhile).
  fs::remove(entry);
  ServiceDialogLogic again(services());
  ASSERT_FALSE(again.FormCreate().checkAutostart);
  s.checkAutostart = true;
  again.OKClick(s);
  EXPECT_TRUE(fs::exists(entry));
  ServiceDialogLogic third(services());
  s = third.FormCreate();
  EXPECT_TRUE(s.checkAutostart);
  s.checkAutostart = false;
  third.OKClick(s);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace norva
