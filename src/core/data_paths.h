#pragma once

#include <string>

namespace norva {

// A path from the configuration as the agent opens it: an absolute one as it
// stands, a relative one inside the agent's data directory (never the working
// folder). An empty path stays empty. Both texts are the agent's own
// (Windows-1250); they become file names only where they meet the file system.
std::string resolveDataPath(const std::string& dataDirectory, const std::string& path);

// A serial device path from the configuration: one written relative to a
// folder ("./ttyPBX", "../ttyPBX") is in the data directory; any other stands
// as it is (a bare name such as "ttyUSB0" is the system's to find).
std::string resolveDevicePath(const std::string& dataDirectory, const std::string& path);

}  // namespace norva
