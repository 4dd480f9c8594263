#include "service/service_dialog.h"

namespace norva {

ServiceDialogState ServiceDialogLogic::FormCreate() {
  ServiceDialogState s;
  nt_ = services_.isNtFamily();
  s.systemPage = nt_;
  if (nt_) {
    bool running = false;
    installed_ = services_.QueryService(s.startType, running, &systemUnit_);
    systemUnit_ = installed_ && systemUnit_;
    startType_ = s.startType;
    s.checkService = installed_;
    s.systemUnit = systemUnit_;
    s.stopEnabled = installed_ && running;
    s.startEnabled = installed_ && !running;
  } else {
    s.checkAutostart = services_.QueryAutostart95();
  }
  return s;
}

void ServiceDialogLogic::OKClick(const ServiceDialogState& shown) {
  if (!nt_) {
    services_.SetAutostart95(shown.checkAutostart);
    return;
  }
  if (systemUnit_) {
    // The package installed it and removes it; here it only starts at boot or not.
    if (shown.startType >= 0 && shown.startType != startType_) {
      services_.SetStartType(shown.startType);
    }
    return;
  }
  if (shown.checkService != installed_) {
    services_.SetServiceInstalled(shown.checkService, shown.startType, true);
  }
}

void ServiceDialogLogic::ButtonStopClick(ServiceDialogState& shown) {
  if (!nt_) return;
  services_.StopService(false);
  showActivity(shown);
}

void ServiceDialogLogic::ButtonStartClick(ServiceDialogState& shown) {
  if (!nt_) return;
  services_.StartAgentService();
  showActivity(shown);
}

void ServiceDialogLogic::showActivity(ServiceDialogState& shown) {
  bool installed = false;
  bool running = false;
  services_.LookAgain(installed, running);
  shown.stopEnabled = installed && running;
  shown.startEnabled = installed && !running;
}

}  // namespace norva
