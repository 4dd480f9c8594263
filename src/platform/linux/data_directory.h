#pragma once

#include <string>

namespace norva {

// Where the agent keeps what it writes (call records, the mail library's
// spool and mailbox state) and against which the configuration's relative
// paths are read. Never the working folder and never the temporary folder:
//
// * under systemd, the unit's StateDirectory= ($STATE_DIRECTORY, its first
//   entry): /var/lib/norva-agent for the packaged unit;
// * the packaged program run by hand (the one /usr/bin/norva-agent links
//   to; its folder is not the user's to write in): the installed data
//   directory when it is this user's (the service's user), else the user's
//   own folder ($XDG_DATA_HOME/norva-agent, by default
//   ~/.local/share/norva-agent), so that nobody else (root included)
//   leaves files in the service's folder that the service cannot write;
// * a runnable tree run by hand: the program's own folder.
//
// All paths here are file-system names (UTF-8).
class DataDirectory {
 public:
  struct Facts {
    std::string programPath;     // the program file, links resolved
    std::string stateDirectory;  // $STATE_DIRECTORY, empty when unset
    std::string userDataHome;    // $XDG_DATA_HOME, else $HOME/.local/share
    std::string packagedCommand = "/usr/bin/norva-agent";
    std::string installedDataDir = "/var/lib/norva-agent";
  };
  // The facts of this process.
  static Facts ofThisProcess(const std::string& programPath);

  // Decides; changes nothing on disk.
  static std::string locate(const Facts& facts);
  // Makes a missing data directory (the user's own one), private to the user.
  static bool make(const std::string& path);

  // Why the agent must not keep private files (queued mail, mailbox state)
  // in this folder, in words for the log: it belongs to another user, or
  // others may write in it, so they could read the queue or plant messages.
  // Empty when it may, and when it does not exist (then whoever makes it
  // makes it private).
  static std::string privateFolderProblem(const std::string& path);
};

// The program file's path, links resolved; empty when the system cannot say.
std::string programFilePath();

}  // namespace norva
