/*
 * Drives systemd through its systemctl client and keeps the XDG autostart entry. Short questions
 * and settings go through run(), which spawns systemctl with standard input from /dev/null and
 * collects its output and errors until both pipes close. control() and judge() turn the exit
 * status into true or into a fault_ that lastFault() returns. Stop and start instead go through
 * the CommandRunner, whose callback judges the result later. Unit files and autostart entries are
 * written to a ".new" file and renamed into place, and a unit file is replaced or deleted only
 * when its first line is kDialogUnitMark.
 */
#include "platform/linux/systemctl_service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/cp1250.h"
#include "core/text_util.h"
#include "service/service_names.h"

// Declared for run(), which hands the process's current environment to systemctl.
extern char** environ;

namespace norva {

namespace {

// The service name with ".service" appended; every systemctl call here names this unit.
const std::string kUnit = std::string(service::kServiceName) + ".service";

// The errno values that mark a fault as missing rights.
bool isDenied(int error) { return error == EACCES || error == EPERM; }

// systemctl reports missing rights only in words.
bool deniedText(const std::string& text) {
  // Any one of these phrases anywhere in systemctl's error output marks the failure as denied; the
  // match is case-sensitive.
  for (const char* marker : {"Access denied", "authentication required", "Permission denied",
                             "Operation not permitted"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Maps systemd's ActiveState words onto UnitActivity; reloading and refreshing count as Active,
// and any unlisted word, an empty one included, is Other.
UnitActivity activityOf(const std::string& state) {
  if (state == "inactive") return UnitActivity::Inactive;
  if (state == "failed") return UnitActivity::Failed;
  if (state == "activating") return UnitActivity::Activating;
  if (state == "deactivating") return UnitActivity::Deactivating;
  if (state == "active" || state == "reloading" || state == "refreshing") {
    return UnitActivity::Active;
  }
  return UnitActivity::Other;
}

// Returns the trimmed text after "key=" on the first line that starts with it, or an empty string
// when none does. rfind from position 0 matches only at the line's start, so "LoadState=loaded"
// gives "loaded" but "XLoadState=..." is not a match.
std::string valueOf(const std::string& show, const std::string& key) {
  std::istringstream lines(show);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + "=", 0) == 0) {
      return std::string(trim(std::string_view(line).substr(key.size() + 1)));
    }
  }
  return {};
}

// One word of ExecStart: quoted, with the characters systemd expands escaped.
std::string unitWord(const std::string& word) {
  // For example a%b"c becomes "a%%b\"c": doubled % and $ keep systemd from expanding specifiers
  // and variables, and the backslash keeps quotes inside the word.
  std::string out = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

// One argument of a desktop entry's Exec: quoted as the entry format asks,
// then with every backslash doubled, as its string values are read.
std::string execWord(const std::string& word) {
  // First pass escapes ", `, $ and backslash inside quotes and doubles %; second pass doubles
  // every backslash because string values are unescaped once when read. E.g. a$b gives "a\$b",
  // then "a\\$b".
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (const char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Readers see either the old file or the whole new one; on failure `error` holds an errno value
// and the temporary file is removed.
bool writeFileAtomically(const std::string& path, const std::string& content, int& error) {
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return false;
  }
  // A failed close can lose what was written: it fails the whole write.
  errno = 0;  // a short write sets none
  // One write call: a short write is a failure, not continued, and EIO is reported when errno
  // stayed 0.
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  if (!ok) error = errno != 0 ? errno : EIO;
  // The close's errno is kept only when the write had succeeded, so an earlier write error is not
  // overwritten.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

// The runner is held by reference and must outlive this manager.
SystemctlServiceManager::SystemctlServiceManager(CommandRunner& runner, Paths paths)
    : runner_(runner), paths_(std::move(paths)) {}

std::string SystemctlServiceManager::unitPath() const { return paths_.unitDir + "/" + kUnit; }

std::string SystemctlServiceManager::unitText(const std::string& program,
                                              const std::string& argument) {
  // The mark must be the very first line, as isDialogUnit compares only that. The program is
  // quoted by unitWord, but the argument goes in as given. Type=notify with WatchdogSec=30 makes
  // systemd wait for the agent's ready report and expect regular keepalives.
  return std::string(kDialogUnitMark) + "\n[Unit]\nDescription=" + service::kDisplayName +
         "\nAfter=network.target\n\n"
         "[Service]\nType=notify\nNotifyAccess=main\nExecStart=" +
         unitWord(program) + " " + argument +
         "\nRestart=on-failure\nWatchdogSec=30\n\n"
         "[Install]\nWantedBy=multi-user.target\n";
}

bool SystemctlServiceManager::isDialogUnit(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string mark = std::string(kDialogUnitMark) + "\n";
  std::string head(mark.size(), '\0');
  // One read of the mark's length plus its newline; a shorter or unreadable file, or any other
  // first line, gives false.
  const ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  return n == static_cast<ssize_t>(mark.size()) && head == mark;
}

bool SystemctlServiceManager::available() {
  struct stat st {};
  // lstat does not follow links, so the marker must itself be a directory.
  return ::lstat(paths_.bootedMarker.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SystemctlServiceManager::connect() {
  const std::string& prog = paths_.systemctl;
  // Only checks that systemctl can be found and executed: a name with a slash is tested as given,
  // otherwise each non-empty PATH entry is tried in order.
  if (prog.find('/') != std::string::npos) {
    if (::access(prog.c_str(), X_OK) == 0) return true;
  } else if (const char* path = std::getenv("PATH")) {
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (!dir.empty() && ::access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
    }
  }
  // A missing program is never reported as denied.
  fault_ = {false, utf8ToCp1250(prog + ": not found")};
  return false;
}

SystemctlServiceManager::Result SystemctlServiceManager::run(const std::vector<std::string>& args) {
  Result r;
  int out[2], err[2];
  // Both pipes are close-on-exec; the dup2 actions give the child copies on 1 and 2 without that
  // flag, so only those reach systemctl. On a pipe failure the default Result comes back.
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> all = {paths_.systemctl};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, paths_.systemctl.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned == 0) {
    // Both pipes are read together so systemctl never blocks on a full error pipe while its output
    // is still being drained, or the other way round.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports 128 plus its number, e.g. SIGKILL (9) gives 137, as shells
    // do.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    // posix_spawnp returns its error number rather than setting errno.
    r.err = paths_.systemctl + ": " + std::strerror(spawned);
  }
  ::close(out[0]);
  ::close(err[0]);
  return r;
}

bool SystemctlServiceManager::control(const std::vector<std::string>& args, std::string* out) {
  const Result r = run(args);
  // The output is copied out even when the run failed.
  if (out != nullptr) *out = r.out;
  return judge(r);
}

// Exit status 0 is success whatever was printed; otherwise the trimmed error text, or e.g.
// "systemctl failed (5)" when it is empty, becomes the fault through utf8ToCp1250.
bool SystemctlServiceManager::judge(const Result& r) {
  if (r.status == 0) return true;
  std::string message(trim(r.err));
  if (message.empty()) message = "systemctl failed (" + std::to_string(r.status) + ")";
  fault_ = {deniedText(r.err), utf8ToCp1250(message)};
  return false;
}

void SystemctlServiceManager::failFromErrno(int error, const std::string& what) {
  fault_ = {isDenied(error), utf8ToCp1250(what + ": " + std::strerror(error))};
}

bool SystemctlServiceManager::queryUnit(UnitInfo& info) {
  std::string out;
  if (!control({"show", kUnit, "--property=LoadState,UnitFileState,ActiveState,FragmentPath"},
               &out)) {
    return false;
  }
  // Any LoadState but loaded means not installed; UnitFileState maps enabled to 0, disabled to 1
  // and every other value, empty included, to -1.
  info.installed = valueOf(out, "LoadState") == "loaded";
  const std::string file = valueOf(out, "UnitFileState");
  info.startType = file == "enabled" ? 0 : file == "disabled" ? 1 : -1;
  info.activity = activityOf(valueOf(out, "ActiveState"));
  // The manager says which file it uses: ours only when it is ours and marked so.
  const std::string fragment = valueOf(out, "FragmentPath");
  // A loaded unit counts as the system's unless systemd loads it from our unit path and that file
  // carries the mark; a fragment elsewhere gives true.
  info.systemUnit = info.installed && !(fragment == unitPath() && isDialogUnit(fragment));
  return true;
}

bool SystemctlServiceManager::createUnit(const std::string& program, const std::string& argument,
                                         bool automaticStart) {
  struct stat st {};
  // A file at the unit path without the mark is never overwritten; a missing file or a marked one
  // goes ahead.
  if (::lstat(unitPath().c_str(), &st) == 0 && !isDialogUnit(unitPath())) {
    fault_ = {false, utf8ToCp1250(unitPath() + ": a unit not written here is left as it is")};
    return false;
  }
  int error = 0;
  if (!writeFileAtomically(unitPath(), unitText(program, argument), error)) {
    failFromErrno(error, unitPath());
    return false;
  }
  // systemd reads the new file only after daemon-reload, and enable follows it so it sees the
  // unit; a failure here leaves the written file in place.
  if (!control({"--no-ask-password", "daemon-reload"})) return false;
  // Automatic start is an enabled unit; a demand start stays as written.
  return !automaticStart || control({"--no-ask-password", "enable", kUnit});
}

bool SystemctlServiceManager::deleteUnit() {
  struct stat st {};
  // The same rule as createUnit: only a marked file, or none, is deleted.
  if (::lstat(unitPath().c_str(), &st) == 0 && !isDialogUnit(unitPath())) {
    fault_ = {false, utf8ToCp1250(unitPath() + ": a unit not written here is left as it is")};
    return false;
  }
  // Disable runs while the unit file still exists; an unlink that finds no file still succeeds,
  // and daemon-reload then makes systemd forget the unit.
  if (!control({"--no-ask-password", "disable", kUnit})) return false;
  if (::unlink(unitPath().c_str()) != 0 && errno != ENOENT) {
    failFromErrno(errno, unitPath());
    return false;
  }
  return control({"--no-ask-password", "daemon-reload"});
}

bool SystemctlServiceManager::setAutomaticStart(bool automatic) {
  // Changes only whether the unit is enabled; the file stays as it is.
  return control({"--no-ask-password", automatic ? "enable" : "disable", kUnit});
}

// The callback captures `this`, so the manager must outlive every job it starts; `done` gets
// judge's verdict, and after a failure lastFault() holds the reason.
void SystemctlServiceManager::runJob(const char* command, std::function<void(bool done)> done) {
  // Without --no-block systemctl returns once the job has ended: a stop once
  // the unit has deactivated (up to its stop time-out), a start once the
  // agent has reported ready or failed.
  runner_.run({paths_.systemctl, "--no-ask-password", command, kUnit},
              [this, done](const Result& r) {
                const bool ok = judge(r);
                if (done) done(ok);
              });
}

void SystemctlServiceManager::stopUnit(std::function<void(bool done)> done) {
  runJob("stop", std::move(done));
}

void SystemctlServiceManager::startUnit(std::function<void(bool done)> done) {
  runJob("start", std::move(done));
}

// ---- autostart ----

std::string XdgAutostart::defaultFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when absolute; otherwise HOME is used, or an empty string when
  // unset, giving "/.config/autostart".
  if (config != nullptr && config[0] == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/autostart";
}

// Returns the trimmed Exec value still quoted as execWord wrote it, or empty when the file cannot
// be opened or has no Exec line.
std::string XdgAutostart::readCommand() {
  const int fd = ::open(entryPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return valueOf(content, "Exec");
}

bool XdgAutostart::write(const std::string& program, const std::string& argument) {
  // The folder may not exist yet on a fresh account.
  std::string partial;
  std::istringstream parts(folder_);
  std::string part;
  // Creates each folder along folder_ in turn, ignoring failures such as one that already exists;
  // the final write reports any real problem. A leading slash gives an empty first part, so
  // partial starts as "/".
  while (std::getline(parts, part, '/')) {
    partial += part + "/";
    if (!part.empty()) ::mkdir(partial.c_str(), 0755);
  }
  const std::string text = std::string("[Desktop Entry]\nType=Application\nName=") +
                           service::kDisplayName + "\nExec=" + execWord(program) + " " +
                           argument + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // The errno of a failed write is dropped; only success or failure comes back.
  int error = 0;
  return writeFileAtomically(entryPath(), text, error);
}

// An entry already gone counts as removed.
bool XdgAutostart::remove() { return ::unlink(entryPath().c_str()) == 0 || errno == ENOENT; }

}  // namespace norva
