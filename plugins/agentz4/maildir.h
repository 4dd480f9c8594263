#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace agentz4 {

// Change times of a Maildir's new/ and cur/ folders, in nanoseconds; -1 for
// a folder that cannot be read.
struct FolderTimes {
  std::int64_t newNs = -1;
  std::int64_t curNs = -1;
  bool operator==(const FolderTimes&) const = default;
};

FolderTimes folderTimes(const std::string& maildir);

// A message that has not been seen: every file in new/, and the files in
// cur/ whose flags carry neither S (seen) nor T (trashed).
struct WaitingMessage {
  std::string unique;  // the file name up to its ":" info part
  std::string path;
};

enum class Listing {
  Read,
  Missing,     // neither new/ nor cur/ is there (a Maildir not made yet): no messages
  Unreadable,  // a folder that is there cannot be read
};

// The waiting messages; a folder of the two that is not there has none.
// `seen` gets the unique names of the messages in cur/ that are seen and not
// trashed.
Listing listWaiting(const std::string& maildir, std::vector<WaitingMessage>& out,
                    std::set<std::string>* seen = nullptr);

}  // namespace agentz4
