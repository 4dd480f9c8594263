#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace norva::test {

// A copy of the runnable tree in a folder of its own, to show that the
// program reads the configuration beside itself wherever it lies.
class InstalledCopy {
 public:
  // `folder`: a folder inside the copy's own that holds the tree.
  explicit InstalledCopy(const std::string& folder = "") : folder_(folder) {
    namespace fs = std::filesystem;
    if (!folder_.empty()) fs::create_directories(dir.file(folder_));
    for (const auto& entry : fs::directory_iterator(NORVA_BIN_DIR)) {
      const std::string name = entry.path().filename().string();
      if (name == "NAgent.INI" || !entry.is_regular_file()) continue;
      fs::copy_file(entry.path(), file(name));
    }
  }
  std::string program() const { return file("NAgent"); }
  // A file of the tree.
  std::string file(const std::string& name) const {
    return folder_.empty() ? dir.file(name) : dir.file(folder_ + "/" + name);
  }
  TempDir dir;

 private:
  std::string folder_;
};

// No display, as under a service manager.
inline const std::vector<std::string> kHeadlessEnv = {"DISPLAY", "WAYLAND_DISPLAY",
                                                      "QT_QPA_PLATFORM"};

}  // namespace norva::test
