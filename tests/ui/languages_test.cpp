// The shipped language files against the real window and dialogs: every
// Tag that the rules translate has a text in each language, and it arrives.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/profile_file.h"
#include "i18n/tnls.h"
#include "support/shipped_languages.h"
#include "support/temp_dir.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/nls_widgets.h"

namespace norva::test {
namespace {

// Only these five class names are compared with the language file; a control of any other class is
// skipped even when its Tag is not 0.
bool translatedClass(const QString& c) {
  return c == "TLabel" || c == "TButton" || c == "TBitBtn" || c == "TGroupBox" || c == "TCheckBox";
}

// Checks the window's caption and every translatable control below it.
void expectTranslated(QWidget* form, const ProfileFile& file, const std::string& what) {
  // Labels every failure below with the window's name, so a missing Tag can be traced to its
  // dialog.
  SCOPED_TRACE(what);
  // The caption's key is the form's own Tag in [Common]; the file holds Windows-1250 bytes, which
  // are converted before the comparison with the Qt title.
  const auto title = file.find("Common", std::to_string(nlsTag(form)));
  // An ASSERT inside a void helper only returns from this helper: the rest of this form goes
  // unchecked, and the caller carries on.
  ASSERT_TRUE(title.has_value()) << "no caption for Tag " << nlsTag(form);
  EXPECT_EQ(form->windowTitle(), fromCp1250(*title));
  QtNlsControl root(form);
  // Depth-first walk with an explicit stack; children are pushed before the skip test, so the
  // controls inside a skipped container are still visited.
  std::vector<NlsControl*> pending = root.children();
  while (!pending.empty()) {
    NlsControl* c = pending.back();
    pending.pop_back();
    for (NlsControl* child : c->children()) pending.push_back(child);
    if (c->tag() == 0 || !translatedClass(QString::fromStdString(std::string(c->className())))) {
      continue;
    }
    // A missing key fails the ASSERT rather than comparing against an empty text.
    const auto text = file.find("Common", std::to_string(c->tag()));
    ASSERT_TRUE(text.has_value()) << "no text for Tag " << c->tag();
    // Here the file's bytes are compared without fromCp1250, so a caption read through NlsControl
    // is expected in the file's own encoding, unlike windowTitle() above.
    EXPECT_EQ(c->caption(), *text) << "Tag " << c->tag();
  }
}

// Runs each test once per shipped language code; SetUp copies that language's file into a fresh
// temporary folder, selects it and loads its texts, then closes the file so that each test opens
// it only when it needs it.
class ShippedLanguage : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    copyShippedLanguage(dir, GetParam());
    nls.SetLanguage(GetParam());
    nls.LoadTexts();
    nls.CloseLanguageFile();
  }
  // The file name is "NAgent." plus the code, e.g. "NAgent.De" for the German run.
  ProfileFile file() const { return ProfileFile(dir.file(std::string("NAgent.") + GetParam())); }

  TempDir dir;
  // Declared after dir so that dir exists when nls is built from dir.path().
  TNLS nls{dir.path()};
};

TEST_P(ShippedLanguage, MainWindowAndEveryMenuItemWithATag) {
  MainWindow w;
  // SetUp left the file closed; it is opened only around translateWindow.
  nls.OpenLanguageFile();
  w.translateWindow(nls);
  nls.CloseLanguageFile();
  const ProfileFile f = file();
  expectTranslated(&w, f, "main window");
  const QList<QAction*> top = w.menuBar()->actions();
  // Menu bar and tray menu actions share one stack; a submenu's actions are pushed as soon as
  // their parent is popped.
  std::vector<QAction*> pending(top.begin(), top.end());
  for (QAction* a : w.trayMenu()->actions()) pending.push_back(a);
  while (!pending.empty()) {
    QAction* a = pending.back();
    pending.pop_back();
    if (a->menu() != nullptr) {
      for (QAction* sub : a->menu()->actions()) pending.push_back(sub);
    }
    // Separators and the rate and language items have Tag 0 and keep their design text.
    if (nlsTag(a) == 0) continue;
    const auto text = f.find("Menu", std::to_string(nlsTag(a)));
    ASSERT_TRUE(text.has_value()) << "no menu text for Tag " << nlsTag(a);
    // Menu texts live in [Menu], not [Common], and are compared as Windows-1250 bytes.
    EXPECT_EQ(toCp1250(a->text()), *text);
  }
  for (const char* code : {"Cz1", "De1", "Eng1"}) {
    // The language items carry Tag 0, so their texts stay "Cz", "De" and "Eng": for the "De" run
    // only De1 may be ticked.
    EXPECT_EQ(w.menuItem(code)->isChecked(), w.menuItem(code)->text() == GetParam()) << code;
  }
  // The texts of the stop/resume item are there too.
  EXPECT_FALSE(nls.GetText(135).empty());
  EXPECT_FALSE(nls.GetText(136).empty());
}

TEST_P(ShippedLanguage, EveryDialogTranslatesItself) {
  // Values the dialogs are bound to; only their translation is checked here, so their contents do
  // not matter.
  std::string a = "a", b = "b", c = "c", d = "d", e = "e";
  char type = 'I';
  LogCategories log;
  int port = 0;
  bool send = false, read = true;
  std::vector<std::pair<std::string, std::unique_ptr<QDialog>>> dialogs;
  dialogs.emplace_back("mail602", std::make_unique<SetM602Dialog>(nullptr, &nls, a, b, c, d));
  dialogs.emplace_back("traps", std::make_unique<SetTrapDialog>(nullptr, nls, a, type, b, c, d));
  dialogs.emplace_back("log", std::make_unique<SetPisDialog>(nullptr, &nls, log));
  dialogs.emplace_back("port", std::make_unique<SetPortDialog>(
                                   nullptr, &nls, QStringList{"COM1", "COM2"}, port));
  dialogs.emplace_back("accounting",
                       std::make_unique<SetUctDialog>(nullptr, &nls, QString::fromStdString(dir.path()),
                                                      e, send, read));
  dialogs.emplace_back("directory", std::make_unique<SetDirDialog>(nullptr, &nls, e));
  dialogs.emplace_back("services", std::make_unique<SetServDialog>(nullptr, &nls));
  dialogs.emplace_back("info", std::make_unique<InfoDialog>(nullptr, &nls, "line"));
  dialogs.emplace_back("about", std::make_unique<AboutBox>(nullptr, &nls, "1.00"));
  const ProfileFile f = file();
  for (auto& [name, dialog] : dialogs) {
    // The ones that translate at activation do it here as activation would.
    translateWidget(nls, dialog.get(), true);
    expectTranslated(dialog.get(), f, name);
  }
  // Index 6 is the services dialog by its place in the list above; inserting a dialog before it
  // breaks this cast.
  auto* services = static_cast<SetServDialog*>(dialogs[6].second.get());
  // The services dialog's page 1 has its own tab text, keyed "1" in [Common]; the "?" default
  // makes a missing key fail the comparison.
  EXPECT_EQ(toCp1250(services->pages()->tabText(1)), f.readString("Common", "1", "?"));
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedLanguage, ::testing::Values("Cz", "De", "Eng"));

}  // namespace
}  // namespace norva::test
