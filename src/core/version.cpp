/*
 * Builds the version texts: the about-box form, the dotted package form, and the build stamp taken
 * from the compiler's __DATE__ and __TIME__.
 */
#include "core/version.h"

#include <cstdio>

#include "core/agent.h"

namespace norva {

std::string formatVersion(int major, int minor, int patch) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%02d", major, minor);
  std::string text = buf;
  // Patches 1 to 26 become the letters A to Z. Patch 0 or any patch above 26 adds no letter: 2.3.0
  // gives "2.03".
  if (patch > 0 && patch <= 26) {
    text += ' ';
    text += static_cast<char>('A' + patch - 1);
  }
  return text;
}

std::string projectVersion() {
  return std::to_string(NORVA_VERSION_MAJOR) + "." + std::to_string(NORVA_VERSION_MINOR) + "." +
         std::to_string(NORVA_VERSION_PATCH);
}

std::string buildStamp() { return std::string(__DATE__) + "," + __TIME__; }

std::string Agent::versionText() {
  return formatVersion(NORVA_VERSION_MAJOR, NORVA_VERSION_MINOR, NORVA_VERSION_PATCH);
}

}  // namespace norva
