/*
 * Resolves configured paths against the agent's data directory; a device path is joined only when
 * it starts with "./" or "../".
 */
#include "core/data_paths.h"

namespace norva {

std::string resolveDataPath(const std::string& dataDirectory, const std::string& path) {
  if (path.empty() || path.front() == '/' || dataDirectory.empty()) return path;
  if (path == ".") return dataDirectory;
  std::string joined = dataDirectory;
  if (joined.back() != '/') joined += '/';
  // A leading "./" is dropped: "/var/norva" with "./a.log" gives "/var/norva/a.log", while "../x"
  // is kept and gives "/var/norva/../x".
  return joined + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

std::string resolveDevicePath(const std::string& dataDirectory, const std::string& path) {
  const bool relative = path.rfind("./", 0) == 0 || path.rfind("../", 0) == 0;
  return relative ? resolveDataPath(dataDirectory, path) : path;
}

}  // namespace norva
