// The agent's side of the serial link: opening the port at start, the
// commands that re-open it, and recovery from a port that went away.
#include "core/agent.h"
#include "i18n/text_ids.h"
#include "link/comm_pax.h"
#include "link/port_settings.h"
#include "platform/serial_port.h"
#include "platform/timer.h"
#include "platform/ui_sink.h"
#include "xapi/xapi_bridge.h"

namespace norva {

void Agent::openSerialPort() {
  try {
    port_settings::Set(port_, config_.port);
    env_.ui->updateBaudMenu(baudRateValue(port_.baudRate()));
    port_.open();
    writeLog("-OK-", text(txt::kPortOpened) + config_.port);
  } catch (const ECommError&) {
    const std::string message = text(txt::kPortFailed) + config_.port;
    log_.setStatusText(message);
    writeLog("!Err", message);
    logEvent(true, message);
    // A service has nobody to pick another port: a device that appears late
    // at boot (a USB adapter) is looked for as a vanished one is.
    if (ServiceMode) PortRetryTimer->setEnabled(true);
  }
}

void Agent::closeSerialPort() {
  if (port_.isOpen()) port_.close();
}

bool Agent::ChangeBaudRate(const std::string& baudText) {
  const int baud = port_settings::baudFromCaption(baudText);
  const std::string settings = port_settings::withBaudText(config_.port, std::to_string(baud));
  if (ServiceElsewhere) {
    // The running service owns the port: here the command changes the setting only.
    config_.port = settings;
    env_.ui->updateBaudMenu(baud);
    return false;
  }
  const int before = baudRateValue(port_.baudRate());
  const bool wasTicking = TimerTick->enabled();
  TimerTick->setEnabled(false);
  closeSerialPort();
  PortRetryTimer->setEnabled(false);
  bool ok = true;
  try {
    config_.port = settings;  // in memory only; the save command writes it
    port_settings::Set(port_, config_.port);
    port_.open();
    env_.ui->updateBaudMenu(baudRateValue(port_.baudRate()));
  } catch (const ECommError&) {
    // The menu ticked the clicked rate; the tick stays where it was.
    env_.ui->updateBaudMenu(before);
    ok = false;
  }
  TimerTick->setEnabled(wasTicking);
  return ok;
}

void Agent::SelectPort(const std::string& deviceName) {
  config_.port = port_settings::withDeviceName(config_.port, deviceName);
  if (ServiceElsewhere) {
    // The running service owns the port: the setting is for its next start.
    writePortSetting(iniPath_, config_.port);
    log_.setStatusText(text(txt::kPortSavedForService));
    return;
  }
  stopMailTimers();
  closeSerialPort();
  PortRetryTimer->setEnabled(false);
  writePortSetting(iniPath_, config_.port);
  try {
    port_settings::Set(port_, config_.port);
    port_.open();
  } catch (const ECommError&) {
    log_.setStatusText(text(txt::kPortDialogFailed));
    return;
  }
  log_.setStatusText("");
  env_.ui->updateBaudMenu(baudRateValue(port_.baudRate()));
  afterPortReopened();
}

void Agent::afterPortReopened() {
  PollState = 0;
  queueStartRequests();
  ErrorCount = 0;
}

void Agent::onPortFailure(const std::string& reason) {
  // The device went away (an unplugged adapter): say so once, then look for
  // it again every few seconds with the same settings.
  writeLog("!Err", text(txt::kPortFailed) + config_.port + " (" + reason + ")");
  logEvent(true, text(txt::kPortFailed) + config_.port);
  if (Xapi) Xapi->LinkState(false);
  PortRetryTimer->setEnabled(true);
  deviceLost();
}

void Agent::deviceLost() {
  // One link-lost trap, unless the poll cycle has sent it already (its
  // pause, state 2); the first packet on the device once it is back sends
  // the restore trap.
  if (!LinkRestorePending && PollState != 2) SendTrap(1);
  LinkRestorePending = true;
}

void Agent::PortRetryTimerTimer() {
  if (port_.isOpen()) {
    PortRetryTimer->setEnabled(false);
    return;
  }
  try {
    port_.open();
  } catch (const ECommError&) {
    return;  // still gone; try again at the next period
  }
  PortRetryTimer->setEnabled(false);
  writeLog("-OK-", text(txt::kPortOpened) + config_.port);
  afterPortReopened();
}

bool Agent::portRetrying() const { return PortRetryTimer->enabled(); }

void Agent::CommPax1RxChr(std::uint8_t chr) {
  // The PBX's "busy" byte ends the current wait at the next tick.
  if (chr == 0xE0) TickCount = config_.maxTick;
}


}  // namespace norva
