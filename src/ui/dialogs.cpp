/*
 * Builds the agent's settings dialogs on Qt: one directory chooser, the Mail602, trap, log,
 * serial-port, accounting and services settings, an info window and an about box. Each derives
 * from NlsDialog, whose constructor gives the dialog its Tag and Czech caption. Each constructor
 * builds and marks its widgets, then calls finishCreation, which translates the whole tree at once
 * for AtCreation dialogs; AtActivation dialogs are translated from event() whenever they are shown
 * or activated. Settings arrive as references to Windows-1250 strings, flags or indexes, are shown
 * converted with fromCp1250, and are written back through toCp1250 only in each dialog's accept().
 * The services dialog keeps no logic of its own and hands its show, OK, Stop and Start to the
 * ServiceDialogActions callbacks.
 */
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/version.h"
#include "i18n/text_ids.h"
#include "i18n/tnls.h"
#include "ui/help.h"
#include "ui/nls_widgets.h"

namespace norva {

namespace {

// Lengths in characters: maskEdit sets them on each field, and fieldText cuts to the same length,
// so a stored value never grows past them.
constexpr int kTextMax = 100;
constexpr int kPasswordMax = 20;

// Passes the widget with its Tag and a class name to setNls, then returns the same pointer, so
// creating, marking and storing a widget fit in one expression.
template <typename W>
W* marked(W* widget, int tag, const char* className) {
  setNls(widget, tag, className);
  return widget;
}

// Captions in this file are UTF-8 source literals, so they are decoded with fromUtf8 and not as
// Windows-1250.
QLabel* label(QWidget* parent, int tag, const char* caption) {
  return marked(new QLabel(QString::fromUtf8(caption), parent), tag, "TLabel");
}

QLineEdit* maskEdit(QWidget* parent, const std::string& value, int maxLength) {
  auto* e = marked(new QLineEdit(parent), 0, "TMaskEdit");
  // The length is set before the text, so a stored value longer than the field is cut when it is
  // shown; a 120-character value appears as its first 100.
  e->setMaxLength(maxLength);
  e->setText(fromCp1250(value));
  return e;
}

// The field's text as the settings hold it: Windows-1250, at most the
// field's length.
std::string fieldText(const QLineEdit* e) {
  // left() uses the field's own maxLength, so a password field yields at most 20 characters and
  // every other maskEdit at most 100.
  return toCp1250(e->text().left(e->maxLength()));
}

// The stretch goes in first, so buttons added afterwards line up at the right edge.
QWidget* buttonRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch();
  return row;
}

}  // namespace

// ---- the shared frame ----

NlsDialog::NlsDialog(QWidget* owner, TNLS* nls, int tag, const char* caption, int helpContext,
                     Translate when)
    : QDialog(owner), nls_(nls), helpContext_(helpContext), when_(when) {
  setNls(this, tag, "TForm");
  setWindowTitle(QString::fromUtf8(caption));
}

void NlsDialog::finishCreation() {
  // Must run after every child widget exists so the translation reaches them all; with no TNLS the
  // Czech captions stay as written.
  if (when_ == Translate::AtCreation && nls_ != nullptr) translateWidget(*nls_, this, true);
}

QPushButton* NlsDialog::addOkButton(QWidget* parent, const char* caption) {
  // Tag 102 marks every OK button and Tag 100 every Cancel button, whichever dialog holds them.
  return addCloseButton(parent, 102, caption, &QDialog::accept);
}

QPushButton* NlsDialog::addCancelButton(QWidget* parent, const char* caption) {
  return addCloseButton(parent, 100, caption, &QDialog::reject);
}

QPushButton* NlsDialog::addCloseButton(QWidget* parent, int tag, const char* caption,
                                       void (QDialog::*close)()) {
  auto* b = marked(new QPushButton(QString::fromUtf8(caption), parent), tag, "TBitBtn");
  // Without this, a button that has focus would become the default and take Enter; SetPortDialog
  // chooses its default button explicitly instead.
  b->setAutoDefault(false);
  // `close` is a pointer to QDialog::accept or reject; calling it through the pointer dispatches
  // virtually, so OK reaches the subclass accept() that writes the settings back.
  connect(b, &QPushButton::clicked, this, close);
  // With no layout on the parent the button is only created, and the caller must place it.
  if (parent->layout() != nullptr) parent->layout()->addWidget(b);
  return b;
}

QWidget* NlsDialog::okCancelRow(const char* cancelCaption) {
  QWidget* row = buttonRow(this);
  addOkButton(row);
  addCancelButton(row, cancelCaption);
  return row;
}

bool NlsDialog::event(QEvent* e) {
  // Also when shown: a window the desktop does not activate (focus-stealing
  // prevention) must not keep the captions of another language.
  if ((e->type() == QEvent::Show || e->type() == QEvent::WindowActivate) &&
      when_ == Translate::AtActivation && nls_ != nullptr) {
    // Runs on both events, so a dialog shown without being activated is still translated, and it
    // is translated again on each later activation.
    translateWidget(*nls_, this, true);
  }
  return QDialog::event(e);
}

void NlsDialog::keyPressEvent(QKeyEvent* e) {
  // A dialog with help context 0 has no F1 help; the key then goes to QDialog as usual.
  if (e->key() == Qt::Key_F1 && helpContext_ != 0) {
    help::openContext(helpContext_);
    return;
  }
  QDialog::keyPressEvent(e);
}

// ---- directory chooser ----

SetDirDialog::SetDirDialog(QWidget* owner, TNLS* nls, std::string& path)
    : NlsDialog(owner, nls, 3000, "Výběr adresáře", 0, Translate::AtCreation), path_(path) {
  auto* layout = new QVBoxLayout(this);
  // A Linux "drive" is a mounted volume; picking one moves the list there.
  drives_ = marked(new QComboBox(this), 0, "TDriveComboBox");
  // Only volumes that are valid and ready are listed, so a drive that is not mounted does not
  // appear.
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    if (v.isValid() && v.isReady()) drives_->addItem(v.rootPath());
  }
  model_ = new QFileSystemModel(this);
  // Directories only, without the "." and ".." entries.
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setRootPath(QStringLiteral("/"));
  tree_ = marked(new QTreeView(this), 0, "TDirectoryListBox");
  tree_->setModel(model_);
  // Keeps only the name column; size, type and date are hidden.
  for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->header()->hide();
  // A relative stored path is resolved against the process's current directory; when the model has
  // no index for it, nothing is selected.
  const QString start = QDir::cleanPath(QDir(fromCp1250(path)).absolutePath());
  const QModelIndex startIndex = model_->index(start);
  if (startIndex.isValid()) {
    tree_->setCurrentIndex(startIndex);
    tree_->scrollTo(startIndex);
  }
  // Picking a volume selects its root in the tree; a root the model cannot index leaves the
  // selection as it was.
  connect(drives_, &QComboBox::currentTextChanged, this, [this](const QString& root) {
    const QModelIndex i = model_->index(root);
    if (i.isValid()) tree_->setCurrentIndex(i);
  });
  layout->addWidget(tree_);
  layout->addWidget(drives_);
  layout->addWidget(okCancelRow());
  resize(320, 360);
  finishCreation();
}

void SetDirDialog::accept() {
  const QModelIndex i = tree_->currentIndex();
  // With nothing selected the path stays as passed in; otherwise it is stored with native
  // separators in Windows-1250.
  if (i.isValid()) path_ = toCp1250(QDir::toNativeSeparators(model_->filePath(i)));
  QDialog::accept();
}

// ---- Mail602 gateway ----

SetM602Dialog::SetM602Dialog(QWidget* owner, TNLS* nls, std::string& configPath,
                             std::string& workDir, std::string& userName, std::string& password)
    : NlsDialog(owner, nls, 4000, "Nastavení Mail602", 101, Translate::AtActivation),
      targets_{&configPath, &workDir, &userName, &password} {
  // Only the title bar's help button goes; F1 still opens help context 101.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* layout = new QGridLayout(this);
  layout->addWidget(label(this, 4001, "Cesta na základní konfigurační soubor:"), 0, 0, 1, 2);
  edits_[0] = maskEdit(this, configPath, kTextMax);
  dirButtons_[0] = marked(new QToolButton(this), 0, "TBitBtn");
  layout->addWidget(edits_[0], 1, 0);
  layout->addWidget(dirButtons_[0], 1, 1);
  layout->addWidget(label(this, 4002, "Pracovní adresář"), 2, 0, 1, 2);
  edits_[1] = maskEdit(this, workDir, kTextMax);
  dirButtons_[1] = marked(new QToolButton(this), 0, "TBitBtn");
  layout->addWidget(edits_[1], 3, 0);
  layout->addWidget(dirButtons_[1], 3, 1);
  // Both folder buttons share the same open-folder icon and tooltip.
  for (QToolButton* b : dirButtons_) {
    b->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    b->setToolTip(QStringLiteral("…"));
  }

  auto* user = marked(new QGroupBox(QString::fromUtf8("Uživatel"), this), 4003, "TGroupBox");
  auto* form = new QFormLayout(user);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  auto* nameLabel = label(user, 4004, "Jméno:");
  edits_[2] = maskEdit(user, userName, kTextMax);
  form->addRow(nameLabel, edits_[2]);
  auto* passwordLabel = label(user, 4005, "Heslo:");
  edits_[3] = maskEdit(user, password, kPasswordMax);
  edits_[3]->setEchoMode(QLineEdit::Password);
  form->addRow(passwordLabel, edits_[3]);
  layout->addWidget(user, 4, 0, 1, 2);

  layout->addWidget(okCancelRow(), 5, 0, 1, 2);

  // Each button hands its own field to chooseDirectory: the first the configuration file's path,
  // the second the working directory.
  connect(dirButtons_[0], &QToolButton::clicked, this, [this] { chooseDirectory(edits_[0]); });
  connect(dirButtons_[1], &QToolButton::clicked, this, [this] { chooseDirectory(edits_[1]); });
  resize(420, 260);
  finishCreation();
}

void SetM602Dialog::chooseDirectory(QLineEdit* edit) {
  // The chooser edits a copy of the field; the field takes it back when the
  // chooser closes, so Cancel on this dialog still discards it.
  dirText_ = fieldText(edit);
  auto* chooser = new SetDirDialog(this, nls_, dirText_);
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  // finished fires on OK and on Cancel alike; after Cancel SetDirDialog has not changed dirText_,
  // so the field gets back the text it already had.
  connect(chooser, &QDialog::finished, this, [this, edit](int) {
    edit->setText(fromCp1250(dirText_));
  });
  chooser->open();
}

void SetM602Dialog::accept() {
  // targets_ and edits_ share one order (configuration path, working directory, user name,
  // password), so index i pairs each field with its setting.
  for (int i = 0; i < 4; ++i) *targets_[i] = fieldText(edits_[i]);
  QDialog::accept();
}

// ---- local traps ----

SetTrapDialog::SetTrapDialog(QWidget* owner, TNLS& nls, std::string& recipient,
                             char& addressType, std::string& subject, std::string& textOff,
                             std::string& textOn)
    : NlsDialog(owner, &nls, 3200, "Nastavení lokálních TRAPů", 104, Translate::AtCreation),
      recipientTarget_(recipient),
      typeTarget_(addressType),
      subjectTarget_(subject),
      textOffTarget_(textOff),
      textOnTarget_(textOn) {
  // Only the title bar's help button goes; F1 still opens help context 104.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* box = marked(new QGroupBox(QString::fromUtf8("Adresát"), this), 3201, "TGroupBox");
  auto* boxForm = new QFormLayout(box);
  boxForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  auto* nameLabel = label(box, 4004, "Jméno:");
  recipient_ = maskEdit(box, recipient, kTextMax);
  boxForm->addRow(nameLabel, recipient_);
  auto* typeLabel = label(box, 3202, "Typ adresy:");
  types_ = marked(new QComboBox(box), 0, "TComboBox");
  boxForm->addRow(typeLabel, types_);
  layout->addWidget(box);

  auto* fields = new QWidget(this);
  auto* form = new QFormLayout(fields);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setContentsMargins(0, 0, 0, 0);
  auto* subjectLabel = label(this, 3205, "Subject:");
  subject_ = maskEdit(this, subject, kTextMax);
  form->addRow(subjectLabel, subject_);
  auto* offLabel = label(this, 3203, "Chyba komunikace s ústřednou");
  textOff_ = maskEdit(this, textOff, kTextMax);
  form->addRow(offLabel, textOff_);
  auto* onLabel = label(this, 3204, "Obnova komunikace s ústřednou");
  textOn_ = maskEdit(this, textOn, kTextMax);
  form->addRow(onLabel, textOn_);
  layout->addWidget(fields);

  layout->addWidget(okCancelRow());

  // Names of the address types come from the second language file, read
  // as one group (100 opens it, 199 closes it).
  types_->addItem(QStringLiteral("--------"), 0);
  // Each pair joins a text number in the second language file to the letter stored for that type;
  // the combo keeps the letter's code as item data, and the dashes item keeps 0.
  const std::pair<int, char> entries[] = {{100, 'I'}, {101, 'Q'}, {102, 'V'}, {103, 'L'},
                                          {199, 'Z'}};
  for (const auto& [number, letter] : entries) {
    types_->addItem(fromCp1250(nls.GetFileText(number)), static_cast<int>(letter));
  }
  // findData gives -1 for a letter that matches no item, so nothing is selected; a stored 0
  // selects the dashes item.
  types_->setCurrentIndex(types_->findData(static_cast<int>(addressType)));
  resize(420, 280);
  finishCreation();
}

void SetTrapDialog::accept() {
  recipientTarget_ = fieldText(recipient_);
  // With no entry selected (a configured letter that matches none), the
  // letter stays as it was rather than being lost.
  if (types_->currentIndex() >= 0) typeTarget_ = static_cast<char>(types_->currentData().toInt());
  subjectTarget_ = fieldText(subject_);
  textOffTarget_ = fieldText(textOff_);
  textOnTarget_ = fieldText(textOn_);
  QDialog::accept();
}

// ---- log output ----

SetPisDialog::SetPisDialog(QWidget* owner, TNLS* nls, LogCategories& log)
    : NlsDialog(owner, nls, 5000, "Nastavení Logu", 102, Translate::AtCreation), log_(log) {
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* group = marked(new QGroupBox(this), 0, "TGroupBox");
  auto* inner = new QVBoxLayout(group);
  // Each box is created inside the group, put into its layout in call order, and starts from the
  // current setting.
  auto check = [group, inner](int tag, const char* caption, bool on) {
    auto* c = marked(new QCheckBox(QString::fromUtf8(caption), group), tag, "TCheckBox");
    c->setChecked(on);
    inner->addWidget(c);
    return c;
  };
  inner->addWidget(label(group, 5001, "Sériová komunikace:"));
  boxes_[0] = check(5002, "Příjmy dat", log.comIn);
  boxes_[1] = check(5003, "Příjmy prázdné", log.comPureIn);
  boxes_[2] = check(5004, "Výstupy dat z TCP/IP", log.comOut);
  boxes_[3] = check(5005, "Výstupy lokálních dat", log.comLocOut);
  inner->addWidget(label(group, 5006, "Komunikace TCP/IP:"));
  boxes_[4] = check(5007, "Příjmy", log.tcpIpIn);
  boxes_[5] = check(5008, "Výstupy", log.tcpIpOut);
  layout->addWidget(group);
  layout->addWidget(okCancelRow());
  finishCreation();
}

void SetPisDialog::accept() {
  // The same order in which boxes_ was filled in the constructor, so box i writes back the flag it
  // was loaded from.
  bool* fields[6] = {&log_.comIn,     &log_.comPureIn, &log_.comOut,
                     &log_.comLocOut, &log_.tcpIpIn,   &log_.tcpIpOut};
  for (int i = 0; i < 6; ++i) *fields[i] = boxes_[i]->isChecked();
  QDialog::accept();
}

// ---- serial port ----

SetPortDialog::SetPortDialog(QWidget* owner, TNLS* nls, const QStringList& ports, int& index)
    : NlsDialog(owner, nls, 3300, "Serial port selection", 103, Translate::AtCreation),
      index_(index) {
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* row = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->addWidget(label(row, 3301, "Port:"));
  ports_ = marked(new QComboBox(row), 0, "TComboBox");
  ports_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Compiled once, case-insensitive: "com3" is shown as "COM 3", while "/dev/ttyS0" does not match
  // and is shown unchanged. Only the display text changes; the result is a position in the list.
  static const QRegularExpression com(QStringLiteral("^COM([0-9]+)$"),
                                      QRegularExpression::CaseInsensitiveOption);
  for (const QString& name : ports) {
    const QRegularExpressionMatch m = com.match(name);
    ports_->addItem(m.hasMatch() ? QStringLiteral("COM %1").arg(m.captured(1)) : name);
  }
  // An index outside the list selects nothing, and OK then writes back -1.
  ports_->setCurrentIndex(index >= 0 && index < ports_->count() ? index : -1);
  rowLayout->addWidget(ports_, 1);
  layout->addWidget(row);
  QWidget* buttons = buttonRow(this);
  addOkButton(buttons);
  QPushButton* cancel = addCancelButton(buttons, "Cancel");
  // Cancel is made the default, so Enter closes the dialog without changing the port.
  cancel->setDefault(true);  // Enter cancels
  layout->addWidget(buttons);
  finishCreation();
}

void SetPortDialog::accept() {
  index_ = ports_->currentIndex();
  QDialog::accept();
}

// ---- call accounting ----

SetUctDialog::SetUctDialog(QWidget* owner, TNLS* nls, QString dataDir, std::string& uctFile,
                           bool& sendUct, bool& readUct)
    : NlsDialog(owner, nls, 3100, "Nastavení účtování", 0, Translate::AtCreation),
      dataDir_(std::move(dataDir)),
      fileTarget_(uctFile),
      sendTarget_(sendUct),
      readTarget_(readUct) {
  auto* layout = new QVBoxLayout(this);
  auto* panel = marked(new QFrame(this), 0, "TPanel");
  panel->setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(panel);
  readUct_ = marked(new QCheckBox(QString::fromUtf8("Stahovat účtovací data"), panel), 3101,
                    "TCheckBox");
  readUct_->setChecked(readUct);
  grid->addWidget(readUct_, 0, 0, 1, 3);
  grid->addWidget(label(panel, 3102, "Účtovací soubor:"), 1, 0);
  file_ = marked(new QLineEdit(fromCp1250(uctFile), panel), 0, "TEdit");
  // The file field is enabled only while downloading is checked, and the toggled connection keeps
  // it so; accept() still checks the file name either way.
  file_->setEnabled(readUct);
  grid->addWidget(file_, 1, 1);
  search_ = marked(new QPushButton(QString::fromUtf8("Vyhledat"), panel), 103, "TButton");
  search_->setAutoDefault(false);
  grid->addWidget(search_, 1, 2);
  sendUct_ = marked(new QCheckBox(QString::fromUtf8("Předávat účtovací data na IP"), panel),
                    3103, "TCheckBox");
  sendUct_->setChecked(sendUct);
  grid->addWidget(sendUct_, 2, 0, 1, 3);
  layout->addWidget(panel);
  layout->addWidget(okCancelRow("Cancel"));

  connect(readUct_, &QCheckBox::toggled, file_, &QLineEdit::setEnabled);
  connect(search_, &QPushButton::clicked, this, [this] {
    // A save dialog, so a file that does not exist yet can be chosen; DontConfirmOverwrite lets an
    // existing one be picked without a question. The field's current text is preselected.
    chooser_ = new QFileDialog(this, QString(), dataDir_);
    chooser_->setAttribute(Qt::WA_DeleteOnClose);
    chooser_->setAcceptMode(QFileDialog::AcceptSave);
    chooser_->setFileMode(QFileDialog::AnyFile);
    chooser_->setOption(QFileDialog::DontConfirmOverwrite);
    chooser_->setOption(QFileDialog::DontUseNativeDialog);
    chooser_->selectFile(file_->text());
    connect(chooser_, &QFileDialog::fileSelected, this, &SetUctDialog::fileChosen);
    // chooser() returns null again once the chooser has closed and been deleted.
    connect(chooser_, &QObject::destroyed, this, [this] { chooser_ = nullptr; });
    chooser_->open();
  });
  resize(440, 170);
  finishCreation();
}

void SetUctDialog::fileChosen(const QString& path) {
  // With data directory "/srv/norva", choosing "/srv/norva/calls.dat" stores "calls.dat", while
  // "/tmp/calls.dat" is stored as its full native path.
  const QFileInfo chosen(path);
  // Compared as text, as the folder names are given.
  if (QDir::cleanPath(chosen.absolutePath()) == QDir::cleanPath(dataDir_)) {
    file_->setText(chosen.fileName());
  } else {
    file_->setText(QDir::toNativeSeparators(chosen.absoluteFilePath()));
  }
}

void SetUctDialog::accept() {
  // The name is stored in the settings' code page, and the agent opens the
  // file of that name: a name the code page cannot spell would be another
  // file. The file must be one that can be created; a trial file is removed
  // again. A relative name is tried where the agent will write it.
  const std::string stored = toCp1250(file_->text());
  // The round trip differs when the text holds a character Windows-1250 cannot encode, and the
  // name then counts as unspelled.
  const bool spelled = fromCp1250(stored) == file_->text();
  // filePath joins a relative name to the data directory and leaves an absolute one as it is; an
  // empty name gives a QFile that does not exist.
  QFile file(stored.empty() ? QString() : QDir(dataDir_).filePath(file_->text()));
  if (!spelled || !file.exists()) {
    // Passes over an existing file untouched. Otherwise it needs a name that can be spelled, is
    // not empty, and can be created as a new file; an empty field therefore always fails.
    if (!spelled || stored.empty() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      auto* box = new QMessageBox(QMessageBox::Critical,
                                  nls_ != nullptr ? fromCp1250(nls_->GetText(txt::kErrorCaption))
                                                  : QString(),
                                  nls_ != nullptr
                                      ? fromCp1250(nls_->GetText(txt::kAccountingFileError))
                                      : QString(),
                                  QMessageBox::Ok, this);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
      // The message box is opened window-modal and does not block, so onFileError runs while it is
      // still showing.
      if (onFileError) onFileError();
      return;  // the dialog stays open
    }
    file.close();
    // The trial file is created only to prove the name works and is deleted again, so Cancel
    // leaves nothing on disk.
    file.remove();
  }
  // The settings change only after the name has passed the check above.
  fileTarget_ = stored;
  sendTarget_ = sendUct_->isChecked();
  readTarget_ = readUct_->isChecked();
  QDialog::accept();
}

// ---- services ----

SetServDialog::SetServDialog(QWidget* owner, TNLS* nls, ServiceDialogActions actions)
    : NlsDialog(owner, nls, 6000, "Služby", 0, Translate::AtActivation),
      actions_(std::move(actions)) {
  auto* layout = new QVBoxLayout(this);
  pages_ = marked(new QTabWidget(this), 0, "TPageControl");
  // The page widgets get their parent from addTab, which takes them into the tab widget.
  auto* win95 = new QWidget;
  auto* l95 = new QVBoxLayout(win95);
  check95_ = marked(new QCheckBox(QString::fromUtf8("Spustit jako službu"), win95), 6001,
                    "TCheckBox");
  l95->addWidget(check95_);
  l95->addStretch();
  pages_->addTab(win95, QStringLiteral("Windows 95/98"));

  auto* winNT = new QWidget;
  auto* lNT = new QVBoxLayout(winNT);
  auto* bevel = marked(new QFrame(winNT), 0, "TBevel");
  bevel->setFrameShape(QFrame::HLine);
  lNT->addWidget(bevel);
  checkNT_ = marked(new QCheckBox(QString::fromUtf8("Spustit jako službu"), winNT), 6001,
                    "TCheckBox");
  lNT->addWidget(checkNT_);
  auto* radio = marked(new QGroupBox(QStringLiteral("Start"), winNT), 0, "TRadioGroup");
  auto* lr = new QVBoxLayout(radio);
  automatic_ = new QRadioButton(QStringLiteral("Automatic"), radio);
  manual_ = new QRadioButton(QStringLiteral("Manual"), radio);
  // Automatic is preselected until FormShow, if set, sets them again.
  automatic_->setChecked(true);
  lr->addWidget(automatic_);
  lr->addWidget(manual_);
  lNT->addWidget(radio);
  auto* controls = new QWidget(winNT);
  auto* lc = new QHBoxLayout(controls);
  lc->setContentsMargins(0, 0, 0, 0);
  stop_ = marked(new QPushButton(QStringLiteral("Stop"), controls), 0, "TButton");
  // Start is offered too: a unit installed to start on demand, or the
  // package's, is otherwise never started from here.
  start_ = marked(new QPushButton(QStringLiteral("Start"), controls), 0, "TButton");
  lc->addWidget(stop_);
  lc->addWidget(start_);
  lc->addStretch();
  lNT->addWidget(controls);
  pages_->addTab(winNT, QStringLiteral("Windows NT"));
  layout->addWidget(pages_);

  layout->addWidget(okCancelRow("Cancel"));
  connect(stop_, &QPushButton::clicked, this, [this] {
    // The action is looked up on each click; an empty one makes the button do nothing.
    if (actions_.ButtonStopClick) actions_.ButtonStopClick(*this);
  });
  connect(start_, &QPushButton::clicked, this, [this] {
    if (actions_.ButtonStartClick) actions_.ButtonStartClick(*this);
  });
  resize(340, 260);
  finishCreation();
}

void SetServDialog::showEvent(QShowEvent* e) {
  NlsDialog::showEvent(e);
  // Filled when opened, not again when the desktop shows it after a minimize.
  if (!e->spontaneous() && actions_.FormShow) actions_.FormShow(*this);
}

void SetServDialog::accept() {
  // Runs before QDialog::accept closes the dialog, while its widgets still show the operator's
  // choices.
  if (actions_.OKClick) actions_.OKClick(*this);
  QDialog::accept();
}

// ---- info window ----

InfoDialog::InfoDialog(QWidget* owner, TNLS* nls, const QString& text)
    : NlsDialog(owner, nls, 2000, "Info", 0, Translate::AtCreation) {
  // Unlike the other dialogs this window can be maximized, so a long line can be read at full
  // width.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  memo_ = marked(new QPlainTextEdit(this), 0, "TMemo");
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  layout->addWidget(memo_, 1);
  auto* panel = marked(new QFrame(this), 0, "TPanel");
  panel->setFixedHeight(34);
  auto* lp = new QHBoxLayout(panel);
  lp->setContentsMargins(4, 2, 4, 2);
  lp->addStretch();
  // The only button rejects, so closing the window changes nothing.
  addCancelButton(panel);
  layout->addWidget(panel);
  resize(474, 458);
  finishCreation();
  // The text is set last, after finishCreation has run.
  memo_->setPlainText(text);
}

// ---- about box ----

AboutBox::AboutBox(QWidget* owner, TNLS* nls, const QString& version)
    : NlsDialog(owner, nls, 1000, "O aplikaci", 0, Translate::AtActivation) {
  // With CustomizeWindowHint and only a title hint, the title bar has no close button; the box is
  // left through its Cancel button.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  auto* layout = new QVBoxLayout(this);
  auto* panel = marked(new QFrame(this), 0, "TPanel");
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  auto* grid = new QGridLayout(panel);
  auto* picture = marked(new QLabel(panel), 0, "TImage");
  // Shows the window icon at 41×41 pixels, the same size the label is fixed to.
  picture->setPixmap(windowIcon().pixmap(41, 41));
  picture->setFixedSize(41, 41);
  grid->addWidget(picture, 0, 0, 2, 1);
  auto* name = label(panel, 1001, "Norva Agent");
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  grid->addWidget(name, 0, 1, 1, 2);
  grid->addWidget(label(panel, 1002, "Verze:"), 1, 1);
  version_ = label(panel, 0, "XXX");
  // "XXX" is only the caption in the source; the version text passed in replaces it before the box
  // is shown.
  version_->setText(version);
  grid->addWidget(version_, 1, 2);
  notice_ = label(panel, 0, "");
  notice_->setText(QString::fromUtf8(
      "Copyright © Norva. All rights reserved.\nThis program may be used only under "
      "the terms of its licence."));
  notice_->setWordWrap(true);
  // The dialog watches the notice label itself, so eventFilter sees the double-click.
  notice_->installEventFilter(this);
  grid->addWidget(notice_, 2, 0, 1, 3);
  info_ = label(panel, 0, "");
  info_->setFixedWidth(185);
  grid->addWidget(info_, 3, 0, 1, 3);
  layout->addWidget(panel);
  QWidget* buttons = buttonRow(this);
  addCancelButton(buttons);
  layout->addWidget(buttons);
  resize(348, 227);
  finishCreation();
}

bool AboutBox::eventFilter(QObject* watched, QEvent* e) {
  // A double-click on the notice fills the empty label below with buildStamp() and consumes the
  // event; every other event goes on to NlsDialog.
  if (watched == notice_ && e->type() == QEvent::MouseButtonDblClick) {
    info_->setText(QString::fromStdString(buildStamp()));
    return true;
  }
  return NlsDialog::eventFilter(watched, e);
}

}  // namespace norva
