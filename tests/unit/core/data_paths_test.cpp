/*
 * Checks how configured paths are placed in the data directory. resolveDataPath puts any relative
 * path under the directory and leaves absolute and empty paths alone. resolveDevicePath does this
 * only for paths that begin with ./ or ../.
 */
#include "core/data_paths.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

// The join adds a slash only when the directory lacks one and leaves .. unreduced. A lone .
// becomes the directory itself, and a ./ prefix is dropped.
TEST(DataPaths, RelativePathsAreInTheDataDirectoryAbsoluteOnesAsTheyStand) {
  struct Case {
    const char* dir;
    const char* path;
    const char* resolved;
  } cases[] = {
      {"/var/lib/norva-agent", "DATA.NEW", "/var/lib/norva-agent/DATA.NEW"},
      {"/var/lib/norva-agent/", "DATA.NEW", "/var/lib/norva-agent/DATA.NEW"},
      {"/var/lib/norva-agent", "./ttyPBX", "/var/lib/norva-agent/ttyPBX"},
      {"/var/lib/norva-agent", "../x", "/var/lib/norva-agent/../x"},
      {"/var/lib/norva-agent", ".", "/var/lib/norva-agent"},
      {"/var/lib/norva-agent", "/srv/calls.txt", "/srv/calls.txt"},
      {"/var/lib/norva-agent", "", ""},  // nothing configured stays nothing
      {"", "DATA.NEW", "DATA.NEW"},      // no data directory: as given
      // Texts stay the agent's own (Windows-1250) bytes.
      {"/home/ji\xf8\xed", "\xfa\xe8ty.txt", "/home/ji\xf8\xed/\xfa\xe8ty.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveDataPath(c.dir, c.path), c.resolved) << c.dir << " + " << c.path;
  }
}

TEST(DataPaths, OnlyADevicePathWrittenRelativeToAFolderIsInTheDataDirectory) {
  const std::string dir = "/var/lib/norva-agent";
  EXPECT_EQ(resolveDevicePath(dir, "./ttyPBX"), "/var/lib/norva-agent/ttyPBX");
  EXPECT_EQ(resolveDevicePath(dir, "../ttyPBX"), "/var/lib/norva-agent/../ttyPBX");
  EXPECT_EQ(resolveDevicePath(dir, "/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(resolveDevicePath(dir, "ttyUSB0"), "ttyUSB0");
  EXPECT_EQ(resolveDevicePath(dir, "tcp://10.0.0.5:4001"), "tcp://10.0.0.5:4001");
}

}  // namespace
}  // namespace norva
