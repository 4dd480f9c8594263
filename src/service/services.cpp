#include "service/services.h"

#include "service/service_names.h"

namespace norva {

namespace {
constexpr int kTextError = 137;
constexpr int kTextAccessDenied = 200;
}  // namespace

Services::Services(Env env) : env_(std::move(env)) {}

std::string Services::text(int number, const char* fallback) const {
  std::string t = env_.text ? env_.text(number) : std::string();
  return t.empty() ? fallback : t;
}

namespace {

bool isRunning(UnitActivity activity) {
  return activity != UnitActivity::Inactive && activity != UnitActivity::Failed &&
         activity != UnitActivity::Other;
}

}  // namespace

bool Services::QueryService(int& startType, bool& running, bool* systemUnit) {
  if (!reach()) return false;
  ServiceManager& m = *env_.manager;
  // A unit the manager cannot tell about counts as not installed.
  UnitInfo info;
  if (!m.queryUnit(info) || !info.installed) return false;
  startType = info.startType;
  running = isRunning(info.activity);
  if (systemUnit != nullptr) *systemUnit = info.systemUnit;
  return true;
}

void Services::LookAgain(bool& installed, bool& running) {
  UnitInfo info;
  installed = env_.manager->connect() && env_.manager->queryUnit(info) && info.installed;
  running = installed && isRunning(info.activity);
}

void Services::SetStartType(int startType) {
  if (!reach()) return;
  if (!env_.manager->setAutomaticStart(startType == 0)) ShowServiceError();
}

void Services::InstallService(int startType) {
  if (!reach()) return;
  // Any index but "Automatic" (none chosen included) is a start on demand.
  if (!env_.manager->createUnit(env_.programPath, service::kServiceSwitch, startType == 0)) {
    ShowServiceError();
  }
}

void Services::StopService(bool remove, std::function<void(bool stopped)> done) {
  if (!reach()) {
    if (done) done(false);
    return;
  }
  env_.manager->stopUnit([this, remove, done](bool sent) {
    // A stop that failed on its own says nothing; the state read next shows it.
    if (!sent) showIfDenied();
    ServiceManager& m = *env_.manager;
    UnitInfo info;
    const bool stopped = m.queryUnit(info) && (info.activity == UnitActivity::Inactive ||
                                               info.activity == UnitActivity::Failed);
    // A service that would not stop is removed all the same.
    if (remove && !m.deleteUnit()) ShowServiceError();
    if (done) done(stopped);
  });
}

void Services::StartAgentService(std::function<void(bool started)> done) {
  if (!reach()) {
    if (done) done(false);
    return;
  }
  env_.manager->startUnit([this, done](bool started) {
    // A refused start says nothing (the buttons show it) unless it lacked the rights.
    if (!started) showIfDenied();
    if (done) done(started);
  });
}

bool Services::reach() {
  if (env_.manager->connect()) return true;
  ShowServiceError();
  return false;
}

// The manager checks the rights only when asked to act, so that is where
// the operator learns that they are missing.
void Services::showIfDenied() {
  if (env_.manager->lastFault().accessDenied) ShowServiceError();
}

void Services::SetServiceInstalled(bool install, int startType, bool remove) {
  if (install) {
    InstallService(startType);
  } else {
    StopService(remove);
  }
}

void Services::ShowServiceError() {
  const ServiceFault fault = env_.manager->lastFault();
  const std::string message =
      fault.accessDenied ? text(kTextAccessDenied, "Access denied.") : fault.message;
  if (env_.showInfo) env_.showInfo(text(kTextError, "Error"), message);
}

bool Services::QueryAutostart95() { return !env_.autostart->readCommand().empty(); }

void Services::SetAutostart95(bool on) {
  if (on) {
    env_.autostart->write(env_.programPath, service::kHideSwitch);
  } else {
    env_.autostart->remove();
  }
}

bool Services::ServiceIsRunning() {
  if (!isNtFamily()) return false;
  int startType = -1;
  bool running = false;
  QueryService(startType, running);
  return running;
}

}  // namespace norva
