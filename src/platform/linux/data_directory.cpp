#include "platform/linux/data_directory.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace norva {

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string resolvedPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// A folder of this user's own: files made there can be used by the service
// that owns it later (root's files in the service's folder could not).
bool ownFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

DataDirectory::Facts DataDirectory::ofThisProcess(const std::string& programPath) {
  Facts f;
  f.programPath = programPath;
  if (const char* state = std::getenv("STATE_DIRECTORY")) {
    f.stateDirectory = state;
    // Several StateDirectory= entries arrive joined by ':'; the first is ours.
    f.stateDirectory = f.stateDirectory.substr(0, f.stateDirectory.find(':'));
  }
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    f.userDataHome = xdg;
  } else if (home != nullptr && home[0] == '/') {
    f.userDataHome = std::string(home) + "/.local/share";
  }
  return f;
}

std::string DataDirectory::locate(const Facts& f) {
  if (!f.stateDirectory.empty() && f.stateDirectory[0] == '/') return f.stateDirectory;
  const std::string programDir = folderOf(f.programPath);
  const std::string packaged = resolvedPath(f.packagedCommand);
  if (packaged.empty() || packaged != resolvedPath(f.programPath)) return programDir;
  if (ownFolder(f.installedDataDir)) return f.installedDataDir;
  if (!f.userDataHome.empty()) return f.userDataHome + "/norva-agent";
  return programDir;
}

bool DataDirectory::make(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // The parents as the system's own folders are made, the last one private.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  }
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string DataDirectory::privateFolderProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != ::geteuid()) {
    return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  // The user's own group (a private group, or the service's) is the user;
  // any other group, and everybody, must not write here.
  if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid())) {
    return path + " is writable by other users";
  }
  return {};
}

std::string programFilePath() { return resolvedPath("/proc/self/exe"); }

}  // namespace norva
