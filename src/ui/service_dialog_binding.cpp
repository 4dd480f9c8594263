#include "ui/service_dialog_binding.h"

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <memory>

#include "service/service_dialog.h"

namespace norva {

namespace {

constexpr int kAutostartPage = 0;
constexpr int kServicePage = 1;

ServiceDialogState read(SetServDialog& d, ServiceDialogState s) {
  s.checkAutostart = d.check95()->isChecked();
  s.checkService = d.checkNT()->isChecked();
  s.startType = d.startAutomatic()->isChecked() ? 0 : d.startManual()->isChecked() ? 1 : -1;
  return s;
}

void showButtons(SetServDialog& d, bool stopEnabled, bool startEnabled) {
  d.buttonStop()->setEnabled(stopEnabled);
  d.buttonStart()->setEnabled(startEnabled);
}

void fill(SetServDialog& d, const ServiceDialogState& s) {
  d.pages()->setTabVisible(kServicePage, s.servicePage);
  d.pages()->setTabVisible(kAutostartPage, s.autostartPage);
  // An installed service is what the operator most likely came for.
  d.pages()->setCurrentIndex(
      s.servicePage && (s.checkService || !s.autostartPage) ? kServicePage : kAutostartPage);
  d.check95()->setChecked(s.checkAutostart);
  d.checkNT()->setChecked(s.checkService);
  // The package's unit comes and goes with the package, not with this tick.
  d.checkNT()->setEnabled(!s.systemUnit);
  // A start type that is neither (a static or masked unit) selects no item.
  for (QRadioButton* r : {d.startAutomatic(), d.startManual()}) r->setAutoExclusive(false);
  d.startAutomatic()->setChecked(s.startType == 0);
  d.startManual()->setChecked(s.startType == 1);
  for (QRadioButton* r : {d.startAutomatic(), d.startManual()}) r->setAutoExclusive(true);
  showButtons(d, s.stopEnabled, s.startEnabled);
}

}  // namespace

ServiceDialogActions bindServiceDialog(Services& services) {
  struct Open {
    std::unique_ptr<ServiceDialogLogic> logic;
    ServiceDialogState state;
    QPointer<SetServDialog> dialog;
  };
  auto open = std::make_shared<Open>();
  ServiceDialogActions a;
  a.FormShow = [&services, open](SetServDialog& d) {
    open->logic = std::make_unique<ServiceDialogLogic>(services);
    open->dialog = &d;
    // The manager's answer may come after the dialog has closed: it shows
    // in the one open then, if any.
    open->logic->onButtons = [weak = std::weak_ptr<Open>(open)](bool stop, bool start) {
      const auto now = weak.lock();
      if (now && now->dialog) showButtons(*now->dialog, stop, start);
    };
    open->state = open->logic->FormCreate();
    fill(d, open->state);
  };
  a.OKClick = [open](SetServDialog& d) {
    if (open->logic) open->logic->OKClick(read(d, open->state));
  };
  a.ButtonStopClick = [open](SetServDialog&) {
    if (open->logic) open->logic->ButtonStopClick();
  };
  a.ButtonStartClick = [open](SetServDialog&) {
    if (open->logic) open->logic->ButtonStartClick();
  };
  return a;
}

}  // namespace norva
