#pragma once

#include <functional>

#include "service/services.h"

namespace norva {

// What the services dialog shows; the widgets copy it in and out.
struct ServiceDialogState {
  // The pages offered: the per-user autostart entry, a desktop feature, is
  // always there; the system's service where systemd runs.
  bool autostartPage = true;
  bool servicePage = false;
  bool checkAutostart = false;
  bool checkService = false;
  int startType = 0;  // 0 "Automatic", 1 "Manual", -1 none chosen
  bool stopEnabled = false;
  bool startEnabled = false;
  // The installed unit is the system's (the package's): its tick cannot be
  // taken away, its start type can be changed.
  bool systemUnit = false;
};

// The services dialog's behaviour, apart from its widgets. What it shows is
// what the service manager says, also after its own actions.
class ServiceDialogLogic {
 public:
  explicit ServiceDialogLogic(Services& services) : services_(services) {}

  // Fills the dialog from the system as it is now.
  ServiceDialogState FormCreate();
  // Writes or removes the autostart entry as ticked. On the service page it
  // acts only on a changed tick: a new start type alone changes nothing,
  // except for the system's unit, whose tick never changes.
  void OKClick(const ServiceDialogState& shown);
  // Stop and Start do not wait for the service: both buttons go off at
  // once, and come back through onButtons once the manager has finished,
  // as it then says. That answer may come after this object has gone (the
  // dialog closed, or opened anew): it goes to the onButtons of the click.
  void ButtonStopClick();
  void ButtonStartClick();
  using Buttons = std::function<void(bool stopEnabled, bool startEnabled)>;
  Buttons onButtons;

 private:
  Services& services_;
  bool servicePage_ = false;
  bool installed_ = false;
  bool systemUnit_ = false;
  int startType_ = -1;
};

}  // namespace norva
