// The services dialog's widgets over its logic, with a service manager kept
// in memory.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <memory>
#include <string>
#include <vector>

#include "i18n/tnls.h"
#include "service/services.h"
#include "support/temp_dir.h"
#include "ui/dialogs.h"
#include "ui/service_dialog_binding.h"

namespace norva {
namespace {

// A service manager kept in memory: it reports the unit held in info, records each call by name in
// calls, and queues start and stop completions in pending until the test calls finishJobs.
struct MemoryManager : ServiceManager {
  bool available() override { return systemd; }
  bool connect() override { return true; }
  // Always succeeds and reports whatever the test put in info.
  bool queryUnit(UnitInfo& i) override {
    i = info;
    return true;
  }
  bool createUnit(const std::string&, const std::string&, bool automatic) override {
    calls.push_back(automatic ? "create automatic" : "create demand");
    return true;
  }
  bool deleteUnit() override {
    calls.push_back("delete");
    return true;
  }
  bool setAutomaticStart(bool automatic) override {
    calls.push_back(automatic ? "enable" : "disable");
    return true;
  }
  // The job ends when the test says so.
  void stopUnit(std::function<void(bool)> done) override {
    calls.push_back("stop");
    // The job changes the unit's activity only when run, then reports success to the caller's
    // callback.
    pending.push_back([this, done] {
      info.activity = UnitActivity::Inactive;
      done(true);
    });
  }
  void startUnit(std::function<void(bool)> done) override {
    calls.push_back("start");
    pending.push_back([this, done] {
      info.activity = UnitActivity::Active;
      done(true);
    });
  }
  ServiceFault lastFault() const override { return {}; }
  void finishJobs() {
    // Moves the queue out first, so a job queued while these run waits for the next finishJobs,
    // and the loop never walks a vector that grows under it.
    auto jobs = std::move(pending);
    for (auto& job : jobs) job();
  }

  // Turned off to act as a system without systemd, which available() reports.
  bool systemd = true;
  UnitInfo info;
  std::vector<std::string> calls;
  std::vector<std::function<void()>> pending;
};

// An autostart store that holds no command and accepts every write and removal.
struct NoAutostart : AutostartStore {
  std::string readCommand() override { return {}; }
  bool write(const std::string&, const std::string&) override { return true; }
  bool remove() override { return true; }
};

struct Binding : ::testing::Test {
  // Services is wired to the in-memory fakes, which are declared before it; as members are
  // destroyed in reverse order, the fakes outlive it.
  Binding() {
    Services::Env env;
    env.manager = &manager;
    env.autostart = &autostart;
    env.programPath = "/opt/norva-agent/NAgent";
    services = std::make_unique<Services>(env);
  }
  MemoryManager manager;
  NoAutostart autostart;
  std::unique_ptr<Services> services;
  test::TempDir dir;
  // Declared after dir so that dir exists when nls is built from dir.path().
  TNLS nls{dir.path()};
};

TEST_F(Binding, ShowsBothPagesFilledFromTheUnitAndItsButtonsActWithoutWaiting) {
  // Active and with start type 1, which the dialog shows as a manual start.
  manager.info = {true, 1, UnitActivity::Active, false};
  SetServDialog d(nullptr, &nls, bindServiceDialog(*services));
  d.show();
  QApplication::processEvents();
  EXPECT_TRUE(d.pages()->isTabVisible(1));
  EXPECT_TRUE(d.pages()->isTabVisible(0));  // the log-in entry is the user's own choice
  EXPECT_EQ(d.pages()->currentIndex(), 1);  // the installed service first
  EXPECT_TRUE(d.checkNT()->isChecked());
  EXPECT_TRUE(d.startManual()->isChecked());
  EXPECT_FALSE(d.startAutomatic()->isChecked());
  EXPECT_TRUE(d.buttonStop()->isEnabled());
  EXPECT_FALSE(d.buttonStart()->isEnabled());

  EXPECT_TRUE(d.checkNT()->isEnabled());
  // The click returns while the unit stops: both buttons are off meanwhile.
  d.buttonStop()->click();
  EXPECT_FALSE(d.buttonStop()->isEnabled());
  EXPECT_FALSE(d.buttonStart()->isEnabled());
  manager.finishJobs();
  EXPECT_FALSE(d.buttonStop()->isEnabled());
  EXPECT_TRUE(d.buttonStart()->isEnabled());
  d.buttonStart()->click();
  EXPECT_FALSE(d.buttonStart()->isEnabled());
  manager.finishJobs();
  EXPECT_TRUE(d.buttonStop()->isEnabled());
  EXPECT_FALSE(d.buttonStart()->isEnabled());

  d.checkNT()->setChecked(false);
  // Unticking the service and pressing OK stops the running unit, then deletes it.
  d.accept();
  manager.finishJobs();
  // The first "stop" and "start" are from the buttons; the last two from OK.
  const std::vector<std::string> expected = {"stop", "start", "stop", "delete"};
  EXPECT_EQ(manager.calls, expected);
}

TEST_F(Binding, AnAnswerThatComesAfterTheDialogClosedShowsInTheOneOpenNow) {
  manager.info = {true, 1, UnitActivity::Active, false};
  // Both dialogs share these actions, so an answer to the first dialog's stop reaches the second.
  const ServiceDialogActions actions = bindServiceDialog(*services);
  {
    SetServDialog first(nullptr, &nls, actions);
    first.show();
    QApplication::processEvents();
    first.buttonStop()->click();
    first.reject();
  }
  SetServDialog second(nullptr, &nls, actions);
  second.show();
  QApplication::processEvents();
  // The stop has not finished, so the second dialog opens with Stop still enabled.
  EXPECT_TRUE(second.buttonStop()->isEnabled());  // still stopping when it opened
  manager.finishJobs();
  EXPECT_FALSE(second.buttonStop()->isEnabled());
  EXPECT_TRUE(second.buttonStart()->isEnabled());
}

TEST_F(Binding, AUnitOfNeitherStartTypeSelectsNoItemAndNoItemInstallsOnDemand) {
  // Start type -1 selects neither radio button.
  manager.info = {true, -1, UnitActivity::Inactive, false};
  {
    SetServDialog d(nullptr, &nls, bindServiceDialog(*services));
    d.show();
    QApplication::processEvents();
    EXPECT_TRUE(d.checkNT()->isChecked());
    EXPECT_FALSE(d.startAutomatic()->isChecked());
    EXPECT_FALSE(d.startManual()->isChecked());
    EXPECT_TRUE(d.buttonStart()->isEnabled());
    d.checkNT()->setChecked(false);
    d.accept();
  }
  // A default UnitInfo: the dialog opens with the service unticked.
  manager.info = {};
  manager.calls.clear();
  SetServDialog d(nullptr, &nls, bindServiceDialog(*services));
  d.show();
  QApplication::processEvents();
  ASSERT_FALSE(d.checkNT()->isChecked());
  d.checkNT()->setChecked(true);
  // An auto-exclusive radio button cannot be unchecked while checked; turning exclusivity off lets
  // the test leave both unchecked.
  d.startAutomatic()->setAutoExclusive(false);
  d.startAutomatic()->setChecked(false);
  d.accept();
  // With neither start type chosen, OK installs the unit to start on demand.
  const std::vector<std::string> expected = {"create demand"};
  EXPECT_EQ(manager.calls, expected);
}

TEST_F(Binding, ThePackagesUnitKeepsItsTickAndOkChangesOnlyItsStartType) {
  // The unit's last field set: its tick is on and cannot be changed.
  manager.info = {true, 1, UnitActivity::Inactive, true};
  SetServDialog d(nullptr, &nls, bindServiceDialog(*services));
  d.show();
  QApplication::processEvents();
  EXPECT_TRUE(d.checkNT()->isChecked());
  EXPECT_FALSE(d.checkNT()->isEnabled());
  EXPECT_TRUE(d.startManual()->isChecked());
  d.startAutomatic()->setChecked(true);
  d.accept();
  // OK only switches the start type: no create, delete, start or stop.
  EXPECT_EQ(manager.calls, std::vector<std::string>{"enable"});
}

TEST_F(Binding, UnderSystemdWithoutTheServiceTheAutostartPageComesFirst) {
  // With no unit installed, the autostart page opens first.
  manager.info = {};
  SetServDialog d(nullptr, &nls, bindServiceDialog(*services));
  d.show();
  QApplication::processEvents();
  EXPECT_TRUE(d.pages()->isTabVisible(0));
  EXPECT_TRUE(d.pages()->isTabVisible(1));
  EXPECT_EQ(d.pages()->currentIndex(), 0);
  EXPECT_FALSE(d.checkNT()->isChecked());
}

TEST_F(Binding, WithoutSystemdOnlyTheAutostartPageShows) {
  // Without systemd the service page is hidden, and the autostart page is the only one shown.
  manager.systemd = false;
  SetServDialog d(nullptr, &nls, bindServiceDialog(*services));
  d.show();
  QApplication::processEvents();
  EXPECT_TRUE(d.pages()->isTabVisible(0));
  EXPECT_FALSE(d.pages()->isTabVisible(1));
  EXPECT_EQ(d.pages()->currentIndex(), 0);
}

}  // namespace
}  // namespace norva
