#pragma once

#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "service/services.h"

namespace norva {

// systemd's manager through its command-line client. A unit the system
// already has (the package's in /lib/systemd/system, or an administrator's)
// is only enabled, disabled, started and stopped. Otherwise the agent writes
// a unit of its own into the unit folder, marked by its first line, and only
// such a unit is ever deleted (the package's removal scripts take it away by
// the same mark). It never asks for a password: without the rights an
// operation fails as access denied. Stop and start wait for their jobs in a
// systemctl of their own run by `runner`; the short questions and settings
// are asked directly.
class SystemctlServiceManager : public ServiceManager {
 public:
  struct Paths {
    std::string systemctl = "systemctl";      // a name looked up on PATH, or a path
    std::string unitDir = "/etc/systemd/system";
    std::string bootedMarker = "/run/systemd/system";  // exists while systemd runs
  };
  explicit SystemctlServiceManager(CommandRunner& runner)
      : SystemctlServiceManager(runner, Paths{}) {}
  SystemctlServiceManager(CommandRunner& runner, Paths paths);

  bool available() override;
  bool connect() override;
  bool queryUnit(UnitInfo& info) override;
  bool createUnit(const std::string& program, const std::string& argument,
                  bool automaticStart) override;
  bool deleteUnit() override;
  bool setAutomaticStart(bool automatic) override;
  void stopUnit(std::function<void(bool done)> done) override;
  void startUnit(std::function<void(bool done)> done) override;
  ServiceFault lastFault() const override { return fault_; }

  std::string unitPath() const;
  // The first line of every unit this dialog writes, and of no other.
  static constexpr const char* kDialogUnitMark = "# Written by the Norva Agent services dialog";
  // The unit file's text.
  static std::string unitText(const std::string& program, const std::string& argument);
  // Whether the file at `path` is a unit this dialog wrote.
  static bool isDialogUnit(const std::string& path);

 private:
  using Result = CommandRunner::Result;
  Result run(const std::vector<std::string>& args);
  // Runs systemctl; on failure records why and returns false.
  bool control(const std::vector<std::string>& args, std::string* out = nullptr);
  // Whether a systemctl run succeeded; a failure's reason is kept.
  bool judge(const Result& r);
  // Runs a systemctl that waits for its job, without waiting for it here.
  void runJob(const char* command, std::function<void(bool done)> done);
  void failFromErrno(int error, const std::string& what);

  CommandRunner& runner_;
  Paths paths_;
  ServiceFault fault_;
};

// The XDG autostart entry NorvaAgent.desktop in the user's autostart folder.
class XdgAutostart : public AutostartStore {
 public:
  // The folder: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
  static std::string defaultFolder();
  explicit XdgAutostart(std::string folder) : folder_(std::move(folder)) {}

  std::string readCommand() override;
  bool write(const std::string& program, const std::string& argument) override;
  bool remove() override;
  std::string entryPath() const { return folder_ + "/NorvaAgent.desktop"; }

 private:
  std::string folder_;
};

}  // namespace norva
