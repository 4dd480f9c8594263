/*
 * Tests of the main window: its menu tree as designed, translation at start and after a language
 * switch, hiding to the notification area, the settings dialogs and what they write, the port and
 * rate menus, the log line viewer, the layout and the help commands. Most tests build a
 * WindowFixture and drive the window as a user would, triggering menu items by object name,
 * reaching the dialog that opens through f.dialog<T>(), and then checking the ini file through
 * iniValue and the agent's state through f.agent(). The window keeps at most one settings dialog
 * open, reached through openDialog().
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <filesystem>

#include "core/profile_file.h"
#include "i18n/tnls.h"
#include "platform/timer.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/nls_widgets.h"
#include "window_fixture.h"

namespace norva::test {
namespace {

// One row of a menu tree: depth 0 is a top-level item, 1 an item of its menu, 2 an item of a
// submenu.
struct MenuRow {
  int depth;
  const char* name;
  const char* caption;  // "-" for a separator
  int tag;
  const char* shortcut;
};

// The menus as designed, before any translation.
const MenuRow kMainMenu[] = {
    {0, "Agent1", "&Agent", 100, ""},
    {1, "ShowOnTrayClick", "&Skrýt", 101, ""},
    {1, "N1", "-", 0, ""},
    {1, "Ukonit1", "&Ukončit", 102, ""},
    {1, "Zastavit1", "Zastavit", 103, ""},
    {0, "Nastaven1", "Na&stavení", 200, ""},
    {1, "Mail6021", "Mail&602", 201, ""},
    {1, "LoklnTrapy1", "&Lokální Trapy", 202, ""},
    {1, "VpisuLogu1", "Výpisu Lo&gu", 204, ""},
    {1, "tovn1", "Účtování", 205, ""},
    {1, "StartItem", "Služby", 212, ""},
    {1, "Volbasriovhoportu1", "&Volba sériového portu", 203, ""},
    {1, "x1", "Baudová rychlost COM", 210, ""},
    {2, "N57600", "57600", 0, ""},
    {2, "N38400", "38400", 0, ""},
    {2, "N19200", "19200", 0, ""},
    {2, "N9600", "9600", 0, ""},
    {2, "N3", "-", 0, ""},
    {2, "Ulo6itdosouboru1", "Uložit do souboru", 211, ""},
    {1, "Volbajazyka1", "Volba jazyka", 206, ""},
    {2, "Cz1", "Cz", 0, ""},
    {2, "De1", "De", 0, ""},
    {2, "Eng1", "Eng", 0, ""},
    {0, "Npovda1", "&Nápověda", 300, ""},
    {1, "Obsah1", "Obsah", 301, "Shift+F1"},
    {1, "Kontextovnpovda1", "Kontextová nápověda", 302, "F1"},
    {1, "Jakpouvatnpovdu1", "Používání nápovědu ", 303, ""},
    {1, "N2", "-", 0, ""},
    {1, "Oaplikaci1", "&O aplikaci...", 304, ""},
};

// The tray menu is flat, so both rows are at depth 0.
const MenuRow kTrayMenu[] = {
    {0, "Zobrazit1", "&Zobrazit", 400, ""},
    {0, "Ukonit2", "&Ukončit", 401, ""},
};

// Renders a row as one line, indented two spaces per level, with the shortcut only when it is
// non-empty; {1, "Obsah1", "Obsah", 301, "Shift+F1"} becomes `  Obsah1 "Obsah" 301 Shift+F1`.
std::string describe(const MenuRow& r) {
  return std::string(r.depth * 2, ' ') + r.name + " \"" + r.caption + "\" " +
         std::to_string(r.tag) + (*r.shortcut ? std::string(" ") + r.shortcut : "");
}

// Lists the actions in pre-order, each submenu right after its item, which is the order of the
// tables above.
void walk(const QList<QAction*>& actions, int depth, std::vector<std::string>& out) {
  for (QAction* a : actions) {
    const std::string name = a->objectName().toStdString();
    const std::string caption = a->isSeparator() ? "-" : a->text().toStdString();
    const std::string shortcut = a->shortcut().toString().toStdString();
    // The row points into the local strings, which live only for this iteration, so it is rendered
    // before they go away.
    MenuRow row{depth, name.c_str(), caption.c_str(), nlsTag(a), shortcut.c_str()};
    out.push_back(describe(row));
    if (a->menu() != nullptr) walk(a->menu()->actions(), depth + 1, out);
  }
}

// Renders the table the same way as walk, so the comparison is of whole string vectors and a
// mismatch shows the differing rows.
template <std::size_t N>
std::vector<std::string> expected(const MenuRow (&rows)[N]) {
  std::vector<std::string> out;
  for (const MenuRow& r : rows) out.push_back(describe(r));
  return out;
}

TEST(MainWindowMenus, TreeCaptionsTagsAndShortcutsAsDesigned) {
  // Built without a language, so the texts are the Czech design texts.
  MainWindow w;
  std::vector<std::string> main;
  walk(w.menuBar()->actions(), 0, main);
  EXPECT_EQ(main, expected(kMainMenu));
  std::vector<std::string> tray;
  walk(w.trayMenu()->actions(), 0, tray);
  EXPECT_EQ(tray, expected(kTrayMenu));
  EXPECT_EQ(w.trayMenu()->defaultAction(), w.menuItem("Zobrazit1"));

  QAction* hide = w.menuItem("ShowOnTrayClick");
  EXPECT_EQ(hide->toolTip(), QString::fromUtf8("Do lišty"));
  EXPECT_EQ(hide->statusTip(), QString::fromUtf8("Skrýt okno do systémové lišty"));
  EXPECT_EQ(w.menuItem("Ukonit1")->statusTip(), QString::fromUtf8("Ukončit program"));
  // The help contexts 101 and 103 are the page anchors that the help test below expects for these
  // two dialogs.
  EXPECT_EQ(w.menuItem("Mail6021")->property("helpContext").toInt(), 101);
  EXPECT_EQ(w.menuItem("Volbasriovhoportu1")->property("helpContext").toInt(), 103);
  // 1001 is the key of the window's caption in [Common].
  EXPECT_EQ(nlsTag(&w), 1001);
  EXPECT_EQ(w.hideButton()->text(), QString::fromUtf8("Skrýt"));
  EXPECT_EQ(nlsTag(w.hideButton()), 101);
}

TEST(MainWindow, StartTranslatesWindowAndMenusAndTicksLanguageAndRate) {
  WindowFixture f;
  // From the shipped Czech file.
  EXPECT_EQ(f.window.menuItem("Zastavit1")->text(),
            fromCp1250(ProfileFile(f.agentFixture.dir.file("NAgent.Cz")).readString("Menu", "103", "?")));
  EXPECT_TRUE(f.window.menuItem("Cz1")->isChecked());
  EXPECT_FALSE(f.window.menuItem("Eng1")->isChecked());
  // The fixture's port setting runs at 19200, so that rate item starts ticked.
  EXPECT_TRUE(f.window.menuItem("N19200")->isChecked());
  EXPECT_FALSE(f.window.menuItem("N9600")->isChecked());
  EXPECT_EQ(f.window.menuItem("N19200")->text(), "19200");  // Tag 0: never translated
}

// Small language files, so that what each one lacks is plain.
void writeLanguages(TempDir& dir) {
  // Each file lacks some keys: German has no [Menu] 103 and no [Texty] 136, and only German has
  // [Common] 5000, so the tests below can show which language a text came from.
  dir.write("NAgent.Cz",
            "[Common]\r\n1001=Agent CZ\r\n101=Schovat\r\n1000=Info CZ\r\n4000=Mail CZ\r\n"
            "[Menu]\r\n100=&Agent CZ\r\n103=Stop CZ\r\n"
            "[Texty]\r\n135=Spustit CZ\r\n136=Zastavit CZ\r\n");
  dir.write("NAgent.De",
            "[Common]\r\n1001=Agent DE\r\n101=Verbergen\r\n5000=Log DE\r\n1000=Info DE\r\n"
            "4000=Mail DE\r\n[Menu]\r\n100=&Agent DE\r\n"
            "[Texty]\r\n135=Fortsetzen\r\n");
}

TEST(MainWindow, LanguageSwitchTranslatesWindowKeepsOlderTextsAndOpenDialogs) {
  WindowFixture f(kWindowIni, writeLanguages);
  ASSERT_EQ(f.window.windowTitle(), "Agent CZ");
  f.trigger("VpisuLogu1");
  auto* logDialog = f.dialog<SetPisDialog>();
  ASSERT_NE(logDialog, nullptr);
  const QString dialogTitle = logDialog->windowTitle();

  f.trigger("De1");
  // The language key is written to [Set] as part of the switch.
  EXPECT_EQ(f.iniValue("Set", "Lang"), "De");
  EXPECT_EQ(f.window.windowTitle(), "Agent DE");
  EXPECT_EQ(f.window.hideButton()->text(), "Verbergen");
  EXPECT_EQ(f.window.menuItem("Agent1")->text(), "&Agent DE");
  // The German file has no 103: the item keeps its Czech caption.
  EXPECT_EQ(f.window.menuItem("Zastavit1")->text(), "Stop CZ");
  EXPECT_TRUE(f.window.menuItem("De1")->isChecked());
  EXPECT_FALSE(f.window.menuItem("Cz1")->isChecked());
  EXPECT_EQ(logDialog->windowTitle(), dialogTitle);  // open dialogs stay as they are
  logDialog->reject();

  // 135 comes from the new file, 136 (absent there) is still the Czech text.
  f.trigger("Zastavit1");
  EXPECT_EQ(f.window.menuItem("Zastavit1")->text(), "Fortsetzen");
  // Resuming shows text 136, which German lacks, so the text loaded earlier from Czech stays in
  // use.
  f.trigger("Zastavit1");
  EXPECT_EQ(f.window.menuItem("Zastavit1")->text(), "Zastavit CZ");

  // A dialog opened now is in the new language.
  f.trigger("VpisuLogu1");
  ASSERT_NE(f.dialog<SetPisDialog>(), nullptr);
  // 5000 exists only in the German file, so this title proves the dialog was translated after the
  // switch.
  EXPECT_EQ(f.dialog<SetPisDialog>()->windowTitle(), "Log DE");
  f.dialog<SetPisDialog>()->reject();
}

// A desktop may show a window without activating it (focus-stealing
// prevention): the about box, made at start, and the dialogs that translate
// at activation are in the new language the moment they are shown.
TEST(MainWindow, WindowsAreInTheNewLanguageWhenShownWithoutBeingActivated) {
  WindowFixture f(kWindowIni, writeLanguages);
  f.trigger("De1");
  f.trigger("Oaplikaci1");
  ASSERT_TRUE(f.window.aboutBox()->isVisible());
  // The about box was made at start, yet shows the German caption for 1000 without having been
  // activated.
  EXPECT_EQ(f.window.aboutBox()->windowTitle(), "Info DE");
  f.window.aboutBox()->reject();
  f.trigger("Mail6021");
  ASSERT_NE(f.dialog<SetM602Dialog>(), nullptr);
  EXPECT_EQ(f.dialog<SetM602Dialog>()->windowTitle(), "Mail DE");
  f.dialog<SetM602Dialog>()->reject();

  f.trigger("Cz1");
  f.trigger("Oaplikaci1");
  // Switching back also reaches the about box made at start.
  EXPECT_EQ(f.window.aboutBox()->windowTitle(), "Info CZ");
  f.window.aboutBox()->reject();
}

// The icon's tip is the window's caption in the language of the moment.
TEST(MainWindow, TrayTipFollowsTheLanguage) {
  WindowFixture f(kWindowIni, writeLanguages);
  // The probe reports a notification area, so the icon can be made even where the test runs
  // without one.
  f.window.setTrayProbe([] { return true; });
  f.window.show();
  f.trigger("ShowOnTrayClick");
  ASSERT_NE(f.window.trayIcon(), nullptr);
  EXPECT_EQ(f.window.trayIcon()->toolTip(), "Agent CZ");
  f.trigger("De1");
  // The tip follows the switch while the icon is already shown.
  EXPECT_EQ(f.window.trayIcon()->toolTip(), "Agent DE");
  f.trigger("Zobrazit1");
  EXPECT_TRUE(f.window.isVisible());
}

// Without a notification area Hide cannot hide: the window is minimized to
// the task bar, and goes to the icon once a notification area appears.
TEST(MainWindow, HideWithoutANotificationAreaMinimizesUntilOneAppears) {
  WindowFixture f;
  bool tray = false;
  // The probe reads tray by reference, so setting it later makes a notification area appear.
  f.window.setTrayProbe([&tray] { return tray; });
  f.window.show();
  f.window.hideButton()->click();
  EXPECT_TRUE(f.window.isVisible());
  EXPECT_TRUE(f.window.isMinimized());
  EXPECT_EQ(f.window.trayIcon(), nullptr);
  // A second of scheduler time without a notification area leaves the window minimized but
  // visible.
  f.agentFixture.scheduler.runFor(1000);
  EXPECT_TRUE(f.window.isVisible());

  tray = true;
  // Once the probe answers true, 200 ms of scheduler time are expected to be enough for the window
  // to move to the icon.
  f.agentFixture.scheduler.runFor(200);
  ASSERT_NE(f.window.trayIcon(), nullptr);
  EXPECT_TRUE(f.window.trayIcon()->isVisible());
  EXPECT_FALSE(f.window.isVisible());
  // The icon's Show brings it back whole, not minimized.
  f.trigger("Zobrazit1");
  EXPECT_TRUE(f.window.isVisible());
  EXPECT_FALSE(f.window.isMinimized());
}

TEST(MainWindow, LanguageIsNotSwitchedWhenItsKeyCannotBeWritten) {
  WindowFixture f(kWindowIni, writeLanguages);
  // The writer's scratch file cannot be made when a folder has its name.
  std::filesystem::create_directory(f.agent().iniPath() + ".new~");
  f.trigger("De1");
  EXPECT_EQ(f.iniValue("Set", "Lang"), "Cz");
  EXPECT_EQ(f.window.windowTitle(), "Agent CZ");
  EXPECT_EQ(f.agent().nls()->languageCode(), "Cz");
  EXPECT_NE(f.window.findChild<QMessageBox*>(), nullptr);
}

TEST(MainWindow, SettingsDialogsHoldPollingAndRestoreTheTick) {
  // All four cases: tick on or off before the dialog, and OK or Cancel.
  for (const bool tickBefore : {true, false}) {
    for (const bool ok : {true, false}) {
      SCOPED_TRACE(std::string(tickBefore ? "ticking" : "stopped") + (ok ? ", OK" : ", Cancel"));
      WindowFixture f;
      // Stopping first shows that closing the dialog restores a stopped tick rather than always
      // restarting it.
      if (!tickBefore) f.trigger("Zastavit1");
      ASSERT_EQ(f.agent().pollTickOn(), tickBefore);
      f.trigger("Mail6021");
      auto* d = f.dialog<SetM602Dialog>();
      ASSERT_NE(d, nullptr);
      // Polling is held while the dialog is open, whatever it was before.
      EXPECT_FALSE(f.agent().pollTickOn());
      d->userNameEdit()->setText("operator");
      ok ? d->accept() : d->reject();
      EXPECT_EQ(f.agent().pollTickOn(), tickBefore);
      // "agent" is the user name in the fixture's ini; Cancel leaves both the file and the
      // settings in memory unchanged.
      EXPECT_EQ(f.iniValue("M602", "Uzivatel"), ok ? "operator" : "agent");
      EXPECT_EQ(f.agent().mailSettings()->UserName, ok ? "operator" : "agent");
    }
  }
}

TEST(MainWindow, TrapsDialogWritesSectionTrapy) {
  WindowFixture f;
  f.trigger("LoklnTrapy1");
  auto* d = f.dialog<SetTrapDialog>();
  ASSERT_NE(d, nullptr);
  // "ops" is the recipient from the fixture's ini.
  EXPECT_EQ(d->recipientEdit()->text(), "ops");
  d->subjectEdit()->setText("Ústředna");
  // Each address type's item data is its letter as an int, so 'L' is looked up by data, not by
  // text.
  d->addressTypes()->setCurrentIndex(d->addressTypes()->findData(int('L')));
  d->accept();
  EXPECT_EQ(f.iniValue("Trapy", "Subject"), "\xDAst\xf8" "edna");  // Windows-1250
  EXPECT_EQ(f.iniValue("Trapy", "TypAdresyPrijemce"), "L");
}

TEST(MainWindow, LogDialogWritesTheSixSwitches) {
  WindowFixture f;
  f.trigger("VpisuLogu1");
  auto* d = f.dialog<SetPisDialog>();
  ASSERT_NE(d, nullptr);
  // Odd indices are ticked, so boxes 1, 3 and 5 (Com_PureIn, Com_LocOut, TCP/IP_Out) are written
  // as "1" and the rest as "0".
  for (int i = 0; i < 6; ++i) d->box(i)->setChecked(i % 2 == 1);
  d->accept();
  const char* keys[] = {"Com_In", "Com_PureIn", "Com_Out", "Com_LocOut", "TCP/IP_In", "TCP/IP_Out"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.iniValue("Log", keys[i]), i % 2 ? "1" : "0") << keys[i];
  // Box 0 is comIn and box 5 is tcpIpOut in the agent's configuration.
  EXPECT_FALSE(f.agent().config().log.comIn);
  EXPECT_TRUE(f.agent().config().log.tcpIpOut);
}

TEST(MainWindow, AccountingDialogSwitchesFetchingAndWritesSet) {
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "fetching on" : "fetching off");
    WindowFixture f;
    // Starts from the opposite of the target, so each pass sees the switch change.
    f.agent().editableConfig().readUct = !read;
    f.trigger("tovn1");
    auto* d = f.dialog<SetUctDialog>();
    ASSERT_NE(d, nullptr);
    d->readBox()->setChecked(read);
    d->sendBox()->setChecked(true);
    d->fileEdit()->setText(QString::fromStdString(f.agentFixture.dir.file("calls.dat")));
    d->accept();
    EXPECT_EQ(f.agent().periodicTimers().ur->enabled(), read);
    EXPECT_EQ(f.iniValue("Set", "ReadUct"), read ? "1" : "0");
    EXPECT_EQ(f.iniValue("Set", "SendUct"), "1");
    EXPECT_EQ(f.iniValue("Set", "UctFile"), f.agentFixture.dir.file("calls.dat"));
    // Accepting writes the file's name but does not create the file.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(f.agentFixture.dir.file("calls.dat"))));
  }
}

TEST(MainWindow, PortDialogReopensOnTheChosenPortAndWritesIt) {
  WindowFixture f;
  const int opensBefore = f.agentFixture.port.openCount;
  f.trigger("Volbasriovhoportu1");
  auto* d = f.dialog<SetPortDialog>();
  ASSERT_NE(d, nullptr);
  // The list shows "COM 2" with a space for the setting's "COM2"; index 2 is "COM 3", and the rate
  // and framing of the old setting are kept.
  EXPECT_EQ(d->ports()->currentText(), "COM 2");
  d->ports()->setCurrentIndex(2);
  d->accept();
  EXPECT_EQ(f.iniValue("Set", "Port"), "COM3:19200,N,8,1");
  EXPECT_EQ(f.agent().portSettings(), "COM3:19200,N,8,1");
  // Accepting reopens the port exactly once, on the chosen device.
  EXPECT_EQ(f.agentFixture.port.openCount, opensBefore + 1);
  EXPECT_EQ(f.agentFixture.port.openedDevices.back(), "COM3");

  // Cancel leaves the port alone.
  f.trigger("Volbasriovhoportu1");
  ASSERT_NE(f.dialog<SetPortDialog>(), nullptr);
  f.dialog<SetPortDialog>()->ports()->setCurrentIndex(0);
  // Cancel after changing the selection neither writes nor reopens.
  f.dialog<SetPortDialog>()->reject();
  EXPECT_EQ(f.agent().portSettings(), "COM3:19200,N,8,1");
  EXPECT_EQ(f.agentFixture.port.openCount, opensBefore + 1);
}

// A Port naming a device path or a server's URL is offered as it is, beside
// the COMn names of [Devices]; keeping it rewrites it unchanged, and a COM
// port replaces it whole.
TEST(MainWindow, PortDialogShowsADevicePathOrUrlAsItIsAndNeverCorruptsIt) {
  struct Case {
    const char* port;
    const char* device;
    const char* chosen;
  } cases[] = {
      {"/dev/ttyUSB0:19200,N,8,1", "/dev/ttyUSB0", "COM5:19200,N,8,1"},
      {"rfc2217://127.0.0.1:4001:19200,E,7,1", "rfc2217://127.0.0.1:4001", "COM5:19200,E,7,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // The setting's text after the device (e.g. ",E,7,1") is kept when a COM port replaces the
    // device; [Devices] adds COM5 to the list.
    WindowFixture f(std::string("[Set]\r\nLang=Cz\r\nPort=") + c.port +
                    "\r\n[Devices]\r\nCOM5=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
                    "\r\n");
    f.trigger("Volbasriovhoportu1");
    auto* d = f.dialog<SetPortDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ports()->currentText(), c.device);
    // The offered device path does not shift the COM names: "COM 5" is still at index 4.
    EXPECT_EQ(d->ports()->findText("COM 5"), 4);
    d->accept();
    // Keeping the device writes the setting back exactly as it was read.
    EXPECT_EQ(f.iniValue("Set", "Port"), c.port);
    EXPECT_EQ(f.agentFixture.port.openedDevices.back(), c.device);

    f.trigger("Volbasriovhoportu1");
    ASSERT_NE(f.dialog<SetPortDialog>(), nullptr);
    f.dialog<SetPortDialog>()->ports()->setCurrentIndex(4);
    f.dialog<SetPortDialog>()->accept();
    EXPECT_EQ(f.iniValue("Set", "Port"), c.chosen);
    // The device recorded for the opened port is the name COM5.
    EXPECT_EQ(f.agentFixture.port.openedDevices.back(), "COM5");
  }
}

// A Port that names no device: the dialog chooses nothing, and a choice
// makes a working setting of it.
TEST(MainWindow, PortSettingWithoutADeviceIsRepairedByAChoice) {
  // "CO" names no device and has no rate part.
  WindowFixture f("[Set]\r\nLang=Cz\r\nPort=CO\r\n");
  f.trigger("Volbasriovhoportu1");
  auto* d = f.dialog<SetPortDialog>();
  ASSERT_NE(d, nullptr);
  // Nothing is selected, and accepting without a choice writes "CO" back unchanged.
  EXPECT_EQ(d->ports()->currentIndex(), -1);
  d->accept();
  EXPECT_EQ(f.iniValue("Set", "Port"), "CO");
  f.trigger("Volbasriovhoportu1");
  ASSERT_NE(f.dialog<SetPortDialog>(), nullptr);
  f.dialog<SetPortDialog>()->ports()->setCurrentIndex(1);
  f.dialog<SetPortDialog>()->accept();
  // The choice completes the setting with the rate and framing 19200,N,8,1.
  EXPECT_EQ(f.iniValue("Set", "Port"), "COM2:19200,N,8,1");
  EXPECT_EQ(f.agentFixture.port.openedDevices.back(), "COM2");
  // After the repair the port opens and polling runs.
  EXPECT_TRUE(f.agent().pollTickOn());
}

// A rate item changes only the setting in memory; Ulo6itdosouboru1 writes it to the file.
TEST(MainWindow, RateMenuChangesMemoryOnlyUntilSaved) {
  WindowFixture f;
  f.trigger("N38400");
  EXPECT_EQ(f.agent().portSettings(), "COM2:38400,N,8,1");
  EXPECT_TRUE(f.window.menuItem("N38400")->isChecked());
  EXPECT_FALSE(f.window.menuItem("N19200")->isChecked());
  EXPECT_EQ(f.iniValue("Set", "Port"), "COM2:19200,N,8,1");
  f.trigger("Ulo6itdosouboru1");
  EXPECT_EQ(f.iniValue("Set", "Port"), "COM2:38400,N,8,1");
}

// The clicked item ticks itself; when the port cannot be opened at the new
// rate, the tick goes back to the rate the line ran at.
TEST(MainWindow, AFailedRateChangeLeavesTheRateInEffectTicked) {
  WindowFixture f;
  // Every open fails from here on, so the change to 57600 cannot take effect.
  f.agentFixture.port.failOpen = true;
  f.trigger("N57600");
  EXPECT_TRUE(f.window.menuItem("N19200")->isChecked());
  EXPECT_FALSE(f.window.menuItem("N57600")->isChecked());
}

TEST(MainWindow, DoubleClickOnALogLineShowsItWhole) {
  WindowFixture f;
  // A long trace, so that the check below shows the dialog holds the line's whole text.
  const std::string trace(400, 'x');
  f.agent().log().writeLog("<COM", trace);
  QListWidget* list = f.window.logList();
  ASSERT_GT(list->count(), 0);

  // With no current row a double click opens nothing.
  list->clearSelection();
  list->setCurrentRow(-1);
  f.window.ListBox1DblClick();
  EXPECT_EQ(f.window.openDialog(), nullptr);

  list->setCurrentRow(list->count() - 1);
  f.window.ListBox1DblClick();
  auto* info = f.dialog<InfoDialog>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->memo()->toPlainText(), list->item(list->count() - 1)->text());
  EXPECT_TRUE(info->memo()->toPlainText().endsWith(QString::fromStdString(trace)));
  // The viewer can be maximized to read long lines.
  EXPECT_TRUE(info->windowFlags() & Qt::WindowMaximizeButtonHint);
  info->reject();
  EXPECT_EQ(f.window.openDialog(), nullptr);
}

TEST(MainWindow, ResizePlacesListAndHideButton) {
  MainWindow w;
  w.show();
  // The designed size and a larger one: the layout must follow any size.
  for (const QSize size : {QSize(495, 371), QSize(800, 600)}) {
    w.resize(size);
    QApplication::processEvents();
    const QSize client = w.centralWidget()->size();
    // The layout counts the status bar as part of the client height.
    const int clientHeight = client.height() + w.statusBar()->height();
    // The list keeps 8-pixel side margins and leaves 70 pixels at the bottom; with a client width
    // of 480 it is 464 wide.
    EXPECT_EQ(w.logList()->geometry(), QRect(8, 0, client.width() - 16, clientHeight - 70));
    EXPECT_EQ(w.hideButton()->x() + w.hideButton()->width(), client.width() - 8);
    // The button's top sits 8 pixels below the list's bottom.
    EXPECT_EQ(w.hideButton()->y(), clientHeight - 70 + 8);
  }
  w.hide();
}

TEST(MainWindow, HelpCommandsAndDialogF1OpenTheShippedHelpPage) {
  std::vector<QUrl> opened;
  // Records the URLs instead of opening a browser.
  help::setOpener([&](const QUrl& u) { opened.push_back(u); });
  {
    WindowFixture f;
    f.trigger("Obsah1");
    f.trigger("Kontextovnpovda1");
    f.trigger("Jakpouvatnpovdu1");
    for (const char* item : {"Mail6021", "LoklnTrapy1", "VpisuLogu1", "Volbasriovhoportu1"}) {
      f.trigger(item);
      ASSERT_NE(f.window.openDialog(), nullptr) << item;
      QTest::keyClick(f.window.openDialog(), Qt::Key_F1);
      f.window.openDialog()->reject();
    }
  }
  // Restored after the fixture is gone, so later tests use the default opener.
  help::setOpener({});
  std::vector<QString> anchors;
  for (const QUrl& u : opened) anchors.push_back(u.fragment());
  // Contents has no anchor; then search and using-help, then the four dialogs' contexts in the
  // order they were opened: mail 101, traps 104, log 102, port 103.
  EXPECT_EQ(anchors, (std::vector<QString>{"", "search", "using-help", "context-101", "context-104",
                                           "context-102", "context-103"}));
  // Every anchor asked for exists in the help file beside the program.
  QFile page(QString::fromLatin1(NORVA_BIN_DIR) + "/AGENT.html");
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(page.readAll());
  for (const QString& a : anchors) {
    if (!a.isEmpty()) {
      EXPECT_TRUE(html.contains("id=\"" + a + "\"")) << a.toStdString();
    }
  }
  // The first URL is the contents command, which opens the local page.
  EXPECT_TRUE(opened.front().isLocalFile());
  EXPECT_TRUE(opened.front().path().endsWith("/AGENT.html"));
}

}  // namespace
}  // namespace norva::test
