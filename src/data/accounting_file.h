#pragma once

#include <string>

namespace norva {

// Where accounting records are kept: one line per record. `path` is the
// agent's text (Windows-1250); the file on disk has its UTF-8 spelling.
class AccountingFile {
 public:
  virtual ~AccountingFile() = default;
  // Appends the record's bytes unchanged, then CR LF, to the file at `path`,
  // creating it when missing. True only once the whole record is on disk;
  // every failure, reported or not, is false.
  virtual bool appendRecord(const std::string& path, const std::string& bytes) = 0;
  // The text of the file's last line; empty when the file is missing, empty
  // or unreadable, or ends in a line longer than any record.
  virtual std::string lastRecord(const std::string& path) = 0;
};

}  // namespace norva
