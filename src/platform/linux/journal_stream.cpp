/*
 * Tells whether standard error goes to the journal by comparing descriptor 2's device and inode
 * with JOURNAL_STREAM.
 */
#include "platform/linux/journal_stream.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace norva {

bool stderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (stream == nullptr || ::fstat(2, &st) != 0) return false;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == stream;
}

}  // namespace norva
