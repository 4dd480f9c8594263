/*
 * Tests the settings dialogs by driving them directly inside a Qt application. Each test builds a
 * dialog on local variables passed by reference, edits its controls through the dialog's
 * accessors, then accepts or rejects it and checks which variables were written back. The
 * Languages fixture copies shipped language files into a temporary folder and preloads English, so
 * translated captions can be compared with the file's own text. The translation tests write small
 * language files whose keys are the controls' tags.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>

#include "core/profile_file.h"
#include "core/version.h"
#include "i18n/tnls.h"
#include "support/shipped_languages.h"
#include "support/temp_dir.h"
#include "ui/dialogs.h"
#include "ui/nls_widgets.h"

namespace norva::test {
namespace {

// A language folder holding the shipped files.
struct Languages {
  // Loads the texts, then closes the file, so the dialogs start with no language file open; one
  // test later checks that a dialog left it closed.
  Languages() {
    for (const char* code : {"Cz", "Eng"}) copyShippedLanguage(dir, code);
    nls.SetLanguage("Eng");
    nls.LoadTexts();
    nls.CloseLanguageFile();
  }
  TempDir dir;
  // Declared after `dir` so the folder exists before TNLS is built on its path, since members are
  // built in declaration order.
  TNLS nls{dir.path()};
};

// The dialog a parent opened last, of the wanted kind.
template <typename D>
D* childDialog(QWidget* parent) {
  // Returns the first visible descendant of type D in findChildren order, or null when none is
  // shown.
  for (QDialog* d : parent->findChildren<QDialog*>()) {
    if (auto* wanted = dynamic_cast<D*>(d); wanted != nullptr && d->isVisible()) return wanted;
  }
  return nullptr;
}

TEST(SetM602Dialog, FillsCopiesBackOnOkOnlyAndMasksThePassword) {
  // Runs the same setup once accepted and once rejected; only accept writes back.
  for (const bool ok : {true, false}) {
    std::string config = "/etc/m.cfg", work = "/tmp", user = "anna", password = "secret";
    SetM602Dialog d(nullptr, nullptr, config, work, user, password);
    EXPECT_EQ(d.configPathEdit()->text(), "/etc/m.cfg");
    EXPECT_EQ(d.workDirEdit()->text(), "/tmp");
    EXPECT_EQ(d.userNameEdit()->text(), "anna");
    EXPECT_EQ(d.passwordEdit()->text(), "secret");
    EXPECT_EQ(d.passwordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.configPathEdit()->maxLength(), 100);

    d.passwordEdit()->clear();
    // 25 key clicks stop at the field's 20-character limit.
    QTest::keyClicks(d.passwordEdit(), QString(25, 'p'));
    EXPECT_EQ(d.passwordEdit()->text(), QString(20, 'p'));
    d.userNameEdit()->setText(QString::fromUtf8("Jiří"));
    ok ? d.accept() : d.reject();
    EXPECT_EQ(password, ok ? std::string(20, 'p') : "secret");
    EXPECT_EQ(user, ok ? "Ji\xf8\xed" : "anna");  // Windows-1250 in the settings
    // `config` was never edited, so it is the same either way.
    EXPECT_EQ(config, "/etc/m.cfg");
  }
}

TEST(SetM602Dialog, DirectoryChooserFillsTheFieldAndCancelStillDiscardsIt) {
  TempDir target;
  for (const bool ok : {true, false}) {
    std::string config = "/", work = "/tmp", user, password;
    SetM602Dialog d(nullptr, nullptr, config, work, user, password);
    d.show();
    // Accepting the chooser fills the edit at once; the outer dialog's accept or reject still
    // decides whether `work` changes.
    d.workDirButton()->click();
    auto* chooser = childDialog<SetDirDialog>(&d);
    ASSERT_NE(chooser, nullptr);
    auto* model = static_cast<QFileSystemModel*>(chooser->directories()->model());
    // The directory selected in the tree is what the chooser hands back on accept.
    chooser->directories()->setCurrentIndex(model->index(QString::fromStdString(target.path())));
    chooser->accept();
    EXPECT_EQ(d.workDirEdit()->text().toStdString(), target.path());
    ok ? d.accept() : d.reject();
    EXPECT_EQ(work, ok ? target.path() : "/tmp");
  }
}

TEST(SetDirDialog, OpensOnTheGivenDirectoryAndCancelKeepsIt) {
  TempDir target;
  std::string path = target.path();
  SetDirDialog d(nullptr, nullptr, path);
  auto* model = static_cast<QFileSystemModel*>(d.directories()->model());
  // The tree starts on the path passed in.
  EXPECT_EQ(model->filePath(d.directories()->currentIndex()).toStdString(), target.path());
  d.directories()->setCurrentIndex(model->index("/"));
  // Rejecting after moving to "/" leaves `path` as it was.
  d.reject();
  EXPECT_EQ(path, target.path());
}

TEST(SetTrapDialog, AddressTypeListAndCopyBack) {
  Languages lang;
  struct Case {
    char configured;
    int selected;  // entry index, −1 none
  } cases[] = {{0, 0}, {'I', 1}, {'Q', 2}, {'V', 3}, {'L', 4}, {'Z', 5}, {'X', -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("type ") + (c.configured ? c.configured : '0'));
    std::string recipient = "ops", subject(80, 's'), off = "down", on = "up";
    char type = c.configured;
    SetTrapDialog d(nullptr, lang.nls, recipient, type, subject, off, on);
    ASSERT_EQ(d.addressTypes()->count(), 6);
    EXPECT_EQ(d.addressTypes()->currentIndex(), c.selected);
    d.accept();
    EXPECT_EQ(type, c.configured);  // unchanged, also with no entry selected
  }
  // Names from the second language file; a shorter subject replaces a longer one.
  std::string recipient, subject(90, 'o'), off, on;
  char type = 'I';
  SetTrapDialog d(nullptr, lang.nls, recipient, type, subject, off, on);
  EXPECT_EQ(d.addressTypes()->itemText(0), "--------");
  EXPECT_EQ(d.addressTypes()->itemText(5),
            fromCp1250(ProfileFile(lang.dir.file("Language.Eng")).readString("Text", "199", "?")));
  // Building the dialog must leave no language file open.
  EXPECT_FALSE(lang.nls.fileOpen());
  d.subjectEdit()->setText(QString(60, 'n'));
  d.textOnEdit()->setText(QString(120, 't'));
  d.addressTypes()->setCurrentIndex(5);
  d.accept();
  // 60 characters fit, and they replace the 90 that were there.
  EXPECT_EQ(subject, std::string(60, 'n'));
  // 120 typed characters are stored as 100.
  EXPECT_EQ(on, std::string(100, 't'));
  // Entry 5 stands for 'Z', as in the table above.
  EXPECT_EQ(type, 'Z');
}

TEST(SetTrapDialog, CancelChangesNothing) {
  Languages lang;
  std::string recipient = "ops", subject = "s", off = "down", on = "up";
  char type = 'Q';
  SetTrapDialog d(nullptr, lang.nls, recipient, type, subject, off, on);
  // Every kind of field is changed here, yet rejecting copies none of them back.
  d.recipientEdit()->setText("other");
  d.addressTypes()->setCurrentIndex(1);
  d.textOffEdit()->setText("x");
  d.reject();
  EXPECT_EQ(recipient, "ops");
  EXPECT_EQ(type, 'Q');
  EXPECT_EQ(off, "down");
}

TEST(SetPisDialog, TicksFollowTheSwitchesAndOkCopiesThemBack) {
  // `extent` has no box in the dialog, so it must survive accept untouched.
  LogCategories log;
  log.comIn = true;
  log.comPureIn = false;
  log.comOut = true;
  log.comLocOut = false;
  log.tcpIpIn = false;
  log.tcpIpOut = true;
  log.extent = true;
  {
    SetPisDialog d(nullptr, nullptr, log);
    // Boxes 0 to 5 follow comIn, comPureIn, comOut, comLocOut, tcpIpIn and tcpIpOut, in that
    // order.
    const bool expected[] = {true, false, true, false, false, true};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.box(i)->isChecked(), expected[i]) << i;
    for (int i = 0; i < 6; ++i) d.box(i)->setChecked(!expected[i]);
    d.reject();
    EXPECT_TRUE(log.comIn);
    EXPECT_TRUE(log.tcpIpOut);
  }
  SetPisDialog d(nullptr, nullptr, log);
  // Inverting every box and accepting flips all six switches.
  for (int i = 0; i < 6; ++i) d.box(i)->setChecked(!d.box(i)->isChecked());
  d.accept();
  EXPECT_FALSE(log.comIn);
  EXPECT_TRUE(log.comPureIn);
  EXPECT_FALSE(log.comOut);
  EXPECT_TRUE(log.comLocOut);
  EXPECT_TRUE(log.tcpIpIn);
  EXPECT_FALSE(log.tcpIpOut);
  EXPECT_TRUE(log.extent);  // not the dialog's
}

TEST(SetPortDialog, ShowsTheNamesAsTheyAreSelectsTheIndexAndHandsBackTheChoice) {
  const QStringList names = {"COM1", "COM2", "COM3", "COM4", "com12", "/dev/ttyUSB0",
                             "rfc2217://[::1]:4001"};
  // Index 5 is "/dev/ttyUSB0".
  int index = 5;
  {
    SetPortDialog d(nullptr, nullptr, names, index);
    QStringList shown;
    for (int i = 0; i < d.ports()->count(); ++i) shown << d.ports()->itemText(i);
    // Names of the COM-plus-number form gain a space and capitals (com12 becomes COM 12); all
    // other names are shown unchanged.
    EXPECT_EQ(shown, (QStringList{"COM 1", "COM 2", "COM 3", "COM 4", "COM 12", "/dev/ttyUSB0",
                                  "rfc2217://[::1]:4001"}));
    EXPECT_EQ(d.ports()->currentText(), "/dev/ttyUSB0");
    d.accept();
    EXPECT_EQ(index, 5);
  }
  // A pick of -2 leaves the selection alone. A given index of 9 lies past the 7 names, so nothing
  // is selected and accept stores -1. A rejected dialog keeps the given 1 even though 3 was
  // picked.
  struct Case {
    int given, pick, result;
    bool ok;
  } cases[] = {{1, 2, 2, true},
               {0, -1, -1, true},
               {1, 3, 1, false},
               {9, -2, -1, true},
               {-1, -2, -1, true}};
  for (const Case& c : cases) {
    index = c.given;
    SetPortDialog d(nullptr, nullptr, names, index);
    // Any index at or past the end of the list shows no selection.
    EXPECT_EQ(d.ports()->currentIndex(), c.given < names.size() ? c.given : -1);
    if (c.pick != -2) d.ports()->setCurrentIndex(c.pick);
    c.ok ? d.accept() : d.reject();
    EXPECT_EQ(index, c.result) << c.given << " " << c.pick;
  }
  index = 0;
  SetPortDialog d(nullptr, nullptr, names, index);
  auto buttons = d.findChildren<QPushButton*>();
  // The Cancel button is found by its translation tag 100, not by its text.
  auto cancel = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return nlsTag(b) == 100; });
  ASSERT_NE(cancel, buttons.end());
  EXPECT_TRUE((*cancel)->isDefault());  // Enter cancels
}

// Holds a program folder and the starting settings that tests expect back when a dialog is
// rejected or refuses.
struct UctCase : ::testing::Test {
  TempDir programDir;
  std::string file = "DATA.NEW";
  bool send = false, read = true;
};

TEST_F(UctCase, FileChosenBesideTheProgramIsStoredByNameElsewhereWithPath) {
  TempDir elsewhere;
  const QString here = QString::fromStdString(programDir.path());
  // A file inside the program folder is shown by its bare name; a file elsewhere is shown with its
  // full path.
  struct Case {
    QString chosen, shown;
  } cases[] = {{here + "/calls.dat", "calls.dat"},
               {QString::fromStdString(elsewhere.file("calls.dat")),
                QString::fromStdString(elsewhere.file("calls.dat"))}};
  for (const Case& c : cases) {
    SetUctDialog d(nullptr, nullptr, here, file, send, read);
    d.show();
    d.searchButton()->click();
    ASSERT_NE(d.chooser(), nullptr);
    // The chooser opens on the program folder.
    EXPECT_EQ(QDir::cleanPath(d.chooser()->directory().absolutePath()), here);
    d.chooser()->selectFile(c.chosen);
    static_cast<QDialog*>(d.chooser())->accept();  // the chooser's own accept
    EXPECT_EQ(d.fileEdit()->text(), c.shown);
    // Rejecting throws away the chosen name, so `file` keeps DATA.NEW.
    d.reject();
    EXPECT_EQ(file, "DATA.NEW");
  }
}

TEST_F(UctCase, OkTestsTheFileAndLeavesNothingBehind) {
  const std::string target = programDir.file("new.dat");
  SetUctDialog d(nullptr, nullptr, QString::fromStdString(programDir.path()), file, send, read);
  EXPECT_TRUE(d.fileEdit()->isEnabled());
  d.readBox()->setChecked(false);
  // Unticking read disables the file field.
  EXPECT_FALSE(d.fileEdit()->isEnabled());
  d.sendBox()->setChecked(true);
  d.fileEdit()->setText(QString::fromStdString(target));
  // OK tries the file. new.dat did not exist before, and it is still absent afterwards, which
  // shows the trial leaves no file behind.
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(file, target);
  EXPECT_TRUE(send);
  EXPECT_FALSE(read);
  EXPECT_FALSE(std::filesystem::exists(target));

  // An existing file is kept as it is.
  programDir.write("old.dat", "records");
  std::string old = programDir.file("old.dat");
  SetUctDialog again(nullptr, nullptr, QString::fromStdString(programDir.path()), old, send, read);
  again.accept();
  // Accepting leaves the existing contents unchanged.
  EXPECT_EQ(programDir.read("old.dat"), "records");
}

TEST_F(UctCase, FileInAMissingDirectoryKeepsTheDialogOpen) {
  Languages lang;
  SetUctDialog d(nullptr, &lang.nls, QString::fromStdString(programDir.path()), file, send, read);
  int errors = 0;
  // Counts each refusal; one failed OK must call this exactly once.
  d.onFileError = [&] { ++errors; };
  d.show();
  d.sendBox()->setChecked(true);
  d.fileEdit()->setText(QString::fromStdString(programDir.file("no/such/dir/x.dat")));
  d.accept();
  EXPECT_EQ(errors, 1);
  // A refused OK keeps the dialog visible and copies nothing back, not even the ticked send box.
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(file, "DATA.NEW");
  EXPECT_FALSE(send);
  // The error box is a child of the dialog and shows text 146 with the critical icon.
  QMessageBox* box = d.findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), fromCp1250(lang.nls.GetText(146)));
  // Guards against both sides being empty, which would let the comparison above pass without
  // showing anything.
  EXPECT_FALSE(box->text().isEmpty());
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  d.reject();
}

TEST_F(UctCase, ANameIsStoredInTheSettingsCodePageOrRefused) {
  // Czech letters have a Windows-1250 spelling; the file tried is the one stored.
  const QString czech =
      QString::fromStdString(programDir.path()) + QString::fromUtf8("/\u00fa\u010dty.dat");
  SetUctDialog d(nullptr, nullptr, QString::fromStdString(programDir.path()), file, send, read);
  d.fileEdit()->setText(czech);
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(file, programDir.path() + "/\xFA\xE8ty.dat");

  // Cyrillic has none: it would be stored as question marks, another name.
  Languages lang;
  std::string kept = "DATA.NEW";
  SetUctDialog other(nullptr, &lang.nls, QString::fromStdString(programDir.path()), kept, send,
                     read);
  int errors = 0;
  other.onFileError = [&] { ++errors; };
  other.show();
  other.fileEdit()->setText(QString::fromStdString(programDir.path()) +
                            QString::fromUtf8("/\u0434\u0430\u043d\u043d\u044b\u0435.dat"));
  other.accept();
  // Refused the same way as a missing directory: one error, the dialog stays open and `kept` is
  // unchanged.
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(other.isVisible());
  EXPECT_EQ(kept, "DATA.NEW");
  other.reject();
}

TEST(SetServDialog, PagesAndControlsAreThereAndTranslateByPageIndex) {
  TempDir dir;
  // Keys 0 and 1 name the pages by index, 6000 gives the title, and 6001 gives the caption of both
  // check boxes.
  dir.write("NAgent.Cz",
            "[Common]\r\n0=Page zero\r\n1=Page one\r\n6000=Services\r\n6001=As a service\r\n");
  TNLS nls(dir.path());
  SetServDialog d(nullptr, &nls);
  ASSERT_EQ(d.pages()->count(), 2);
  // Before translation, the first tab shows its built-in name.
  EXPECT_EQ(d.pages()->tabText(0), "Windows 95/98");
  EXPECT_TRUE(d.startAutomatic()->isChecked());
  EXPECT_FALSE(d.buttonStart()->isHidden());  // a unit on demand can be started here
  EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Služby"));  // not before activation
  d.show();  // translated at activation
  d.activateWindow();
  QApplication::setActiveWindow(&d);
  // Activation is delivered through the event queue, so pending events are processed before
  // checking.
  QApplication::processEvents();
  EXPECT_EQ(d.windowTitle(), "Services");
  EXPECT_EQ(d.pages()->tabText(0), "Page zero");
  EXPECT_EQ(d.pages()->tabText(1), "Page one");
  EXPECT_EQ(d.check95()->text(), "As a service");
  EXPECT_EQ(d.checkNT()->text(), "As a service");
  EXPECT_EQ(d.buttonStop()->text(), "Stop");  // Tag 0
}

TEST(WidgetTranslation, OnlyTaggedControlsOfTranslatedClassesAtTheLevelsReached) {
  TempDir dir;
  // Gives one text for each tag from 1 to 7, so the results show which tags were used.
  dir.write("NAgent.Cz",
            "[Common]\r\n7=Form\r\n1=one\r\n2=two\r\n3=three\r\n4=four\r\n5=five\r\n6=six\r\n");
  TNLS nls(dir.path());
  QWidget form;
  setNls(&form, 7, "TForm");
  auto* label = new QLabel("label", &form);
  setNls(label, 1, "TLabel");
  auto* edit = new QLineEdit("edit", &form);
  setNls(edit, 2, "TEdit");
  auto* untagged = new QLabel("untagged", &form);
  setNls(untagged, 0, "TLabel");
  auto* holder = new QWidget(&form);  // a plain layout holder is seen through
  auto* held = new QPushButton("held", holder);
  setNls(held, 3, "TButton");
  auto* panel = new QWidget(&form);
  setNls(panel, 4, "TPanel");
  auto* group = new QGroupBox("group", panel);
  setNls(group, 5, "TGroupBox");
  auto* deep = new QCheckBox("deep", group);  // below a group box inside a panel
  setNls(deep, 6, "TCheckBox");

  translateWidget(nls, &form, true);
  EXPECT_EQ(form.windowTitle(), "Form");
  EXPECT_EQ(label->text(), "one");
  // A TEdit keeps its text even though it carries a tag.
  EXPECT_EQ(edit->text(), "edit");
  // Tag 0 leaves the text as it was.
  EXPECT_EQ(untagged->text(), "untagged");
  // Reached through the untagged holder widget.
  EXPECT_EQ(held->text(), "three");
  // The group box inside the panel gets its title from tag 5.
  EXPECT_EQ(group->title(), "five");
  // The check box one level further down, below the group box, is not reached.
  EXPECT_EQ(deep->text(), "deep");
  // Translating leaves no language file open.
  EXPECT_FALSE(nls.fileOpen());
}

TEST(InfoDialog, ShowsTheTextWrappedAndTranslates) {
  Languages lang;
  // Switches to Czech and closes the file, so the dialog's caption comes from the Czech file.
  lang.nls.SetLanguage("Cz");
  lang.nls.CloseLanguageFile();
  // A 300-character line checks that the memo keeps it whole while wrapping at the widget's width.
  const QString line = "12:00:00.000 <COM " + QString(300, 'a');
  InfoDialog d(nullptr, &lang.nls, line);
  EXPECT_EQ(d.memo()->toPlainText(), line);
  EXPECT_TRUE(d.memo()->isReadOnly());
  EXPECT_EQ(d.memo()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  // The title is key 2000 of section Common in the Czech file.
  EXPECT_EQ(d.windowTitle(),
            fromCp1250(ProfileFile(lang.dir.file("NAgent.Cz")).readString("Common", "2000", "?")));
}

TEST(AboutBox, VersionTextAndBuildStamp) {
  struct Case {
    int a, b, c;
    const char* text;
  } cases[] = {{1, 5, 2, "1.05 B"}, {3, 12, 0, "3.12"}, {1, 0, 1, "1.00 A"}, {2, 10, 26, "2.10 Z"}};
  for (const Case& c : cases) EXPECT_EQ(formatVersion(c.a, c.b, c.c), c.text);

  AboutBox box(nullptr, nullptr, "1.05 B");
  EXPECT_EQ(box.versionLabel()->text(), "1.05 B");
  EXPECT_TRUE(box.buildInfo()->text().isEmpty());
  // The width stays at 185 even while the label is empty.
  EXPECT_EQ(box.buildInfo()->width(), 185);
  // A double click on the notice fills in the build stamp, shaped like "Mmm dd yyyy,hh:mm:ss" with
  // a space-padded day.
  QTest::mouseDClick(box.notice(), Qt::LeftButton);
  EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4},[0-9]{2}:[0-9]{2}:[0-9]{2}$")
                  .match(box.buildInfo()->text())
                  .hasMatch())
      << box.buildInfo()->text().toStdString();
}

TEST(AboutBox, TranslatedCaptionAndLabelsKeepVersionAndNotice) {
  TempDir dir;
  // Keys 1000 to 1002 give the caption and two labels.
  dir.write("NAgent.De", "[Common]\r\n1000=Info DE\r\n1001=Produkt\r\n1002=Version DE\r\n");
  TNLS nls(dir.path());
  nls.SetLanguage("De");
  nls.CloseLanguageFile();
  AboutBox box(nullptr, &nls, "1.00 A");
  // Taken before translation, so the check below shows that translating leaves the notice alone.
  const QString notice = box.notice()->text();
  translateWidget(nls, &box, true);
  EXPECT_EQ(box.windowTitle(), "Info DE");
  // The version label is untouched by translation.
  EXPECT_EQ(box.versionLabel()->text(), "1.00 A");
  EXPECT_EQ(box.notice()->text(), notice);
  QStringList labels;
  for (QLabel* l : box.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Produkt"));
  EXPECT_TRUE(labels.contains("Version DE"));
}

}  // namespace
}  // namespace norva::test
