/*
 * Fills the services dialog from the system and acts on its buttons. FormCreate reads the
 * autostart entry and, where isNtFamily holds, the unit's start type, running state and system
 * flag, and keeps those for OKClick to compare against. OKClick writes or removes the autostart
 * entry, then either changes a system unit's start type or installs or removes the service when
 * its tick differs from what FormCreate saw. Stop and Start switch both buttons off and set them
 * again from a fresh query once the manager's callback runs.
 */
#include "service/service_dialog.h"

namespace norva {

ServiceDialogState ServiceDialogLogic::FormCreate() {
  ServiceDialogState s;
  s.checkAutostart = services_.QueryAutostart95();
  servicePage_ = services_.isNtFamily();
  s.servicePage = servicePage_;
  if (servicePage_) {
    bool running = false;
    installed_ = services_.QueryService(s.startType, running, &systemUnit_);
    // QueryService returns before writing the flag when the unit is missing, so a value from an
    // earlier FormCreate is cleared here.
    systemUnit_ = installed_ && systemUnit_;
    startType_ = s.startType;
    s.checkService = installed_;
    s.systemUnit = systemUnit_;
    s.stopEnabled = installed_ && running;
    s.startEnabled = installed_ && !running;
  }
  return s;
}

void ServiceDialogLogic::OKClick(const ServiceDialogState& shown) {
  services_.SetAutostart95(shown.checkAutostart);
  if (!servicePage_) return;
  if (systemUnit_) {
    // The package installed it and removes it; here it only starts at boot or not.
    if (shown.startType >= 0 && shown.startType != startType_) {
      services_.SetStartType(shown.startType);
    }
    return;
  }
  if (shown.checkService != installed_) {
    // An untick calls StopService with remove set, which stops the unit and then deletes it even
    // if it would not stop.
    services_.SetServiceInstalled(shown.checkService, shown.startType, true);
  }
}

namespace {

// The buttons from what the manager says now.
void showActivity(Services& services, const ServiceDialogLogic::Buttons& show) {
  bool installed = false;
  bool running = false;
  services.LookAgain(installed, running);
  if (show) show(installed && running, installed && !running);
}

}  // namespace

void ServiceDialogLogic::ButtonStopClick() {
  if (!servicePage_) return;
  if (onButtons) onButtons(false, false);
  // The callback captures a copy of onButtons and the Services reference, not this.
  services_.StopService(
      false, [&services = services_, show = onButtons](bool) { showActivity(services, show); });
}

void ServiceDialogLogic::ButtonStartClick() {
  if (!servicePage_) return;
  if (onButtons) onButtons(false, false);
  services_.StartAgentService(
      [&services = services_, show = onButtons](bool) { showActivity(services, show); });
}

}  // namespace norva
