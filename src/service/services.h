#pragma once

#include <functional>
#include <string>

#include "platform/service_query.h"

namespace norva {

// What the service manager says about the agent's unit.
enum class UnitActivity { Inactive, Activating, Active, Deactivating, Failed, Other };

struct UnitInfo {
  bool installed = false;
  int startType = -1;  // 0 automatic (enabled), 1 demand (not enabled), -1 anything else
  UnitActivity activity = UnitActivity::Other;
  // A unit the system owns (the package's, or an administrator's): it is
  // enabled, disabled, started and stopped, never written or deleted.
  bool systemUnit = false;
};

// Why the manager refused the last operation.
struct ServiceFault {
  bool accessDenied = false;
  std::string message;
};

// The system's service manager, one primitive per call; each false result
// leaves its reason in lastFault().
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Whether the system runs a service manager the agent can use at all.
  virtual bool available() = 0;
  // Whether the manager can be reached for control.
  virtual bool connect() = 0;
  virtual bool queryUnit(UnitInfo& info) = 0;
  // The unit runs the program with one argument.
  virtual bool createUnit(const std::string& program, const std::string& argument,
                          bool automaticStart) = 0;
  // Deletes only a unit that createUnit wrote.
  virtual bool deleteUnit() = 0;
  // Enables (automatic start) or disables (start on demand) the unit.
  virtual bool setAutomaticStart(bool automatic) = 0;
  // Stops or starts the unit and reports once the manager has finished the
  // job (a stop once the unit has deactivated): true when it was done, false
  // when it was refused or failed. Nothing waits meanwhile: `done` comes
  // later, from the agent's loop.
  virtual void stopUnit(std::function<void(bool done)> done) = 0;
  virtual void startUnit(std::function<void(bool done)> done) = 0;
  virtual ServiceFault lastFault() const = 0;
};

// The per-user autostart entry that starts the desktop program hidden.
class AutostartStore {
 public:
  virtual ~AutostartStore() = default;
  // The entry's command line; empty when there is none.
  virtual std::string readCommand() = 0;
  virtual bool write(const std::string& program, const std::string& argument) = 0;
  virtual bool remove() = 0;
};

// Install, remove, start, stop and query of the agent's service, and the
// autostart entry, as the services dialog and the start-up check use them.
class Services {
 public:
  struct Env {
    ServiceManager* manager = nullptr;
    AutostartStore* autostart = nullptr;
    std::string programPath;
    // Texts here are in Windows-1250, as the language files give them.
    // A language text by number; empty while none is loaded.
    std::function<std::string(int)> text;
    // An information box: caption, text.
    std::function<void(const std::string&, const std::string&)> showInfo;
  };

  explicit Services(Env env);

  bool isNtFamily() { return env_.manager->available(); }
  // `systemUnit`, when given, tells whether the installed unit is the system's.
  bool QueryService(int& startType, bool& running, bool* systemUnit = nullptr);
  // Whether the unit is installed and running now; saying nothing when the
  // manager cannot tell (then it is neither).
  void LookAgain(bool& installed, bool& running);
  // Automatic (0) or on demand (1) for a unit that stays installed.
  void SetStartType(int startType);
  void InstallService(int startType);
  // Stop and start return at once; `done`, when given, learns later whether
  // the unit ended stopped (with `remove` it is deleted after the stop, even
  // a failed one) or was started.
  void StopService(bool remove, std::function<void(bool stopped)> done = {});
  void StartAgentService(std::function<void(bool started)> done = {});
  void SetServiceInstalled(bool install, int startType, bool remove);
  void ShowServiceError();
  bool QueryAutostart95();
  void SetAutostart95(bool on);
  bool ServiceIsRunning();

 private:
  std::string text(int number, const char* fallback) const;
  // Connects to the manager; an unreachable one is said to the operator.
  bool reach();
  void showIfDenied();

  Env env_;
};

// The start-up check: a desktop start while the service runs is only its
// control panel.
class ServicesQuery : public ServiceQuery {
 public:
  explicit ServicesQuery(Services& services) : services_(services) {}
  bool serviceIsRunning() override { return services_.ServiceIsRunning(); }

 private:
  Services& services_;
};

}  // namespace norva
