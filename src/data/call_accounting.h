#pragma once

#include <cstdint>
#include <string>

#include "data/accounting.h"

namespace norva {

class AccountingFile;
class TData;

// Fetching call-accounting records into the accounting file across the
// agent's runs: the record the PBX's answers are compared with, and whether
// storing works. The file outlives the agent; the PBX keeps handing out its
// last record again on 05.
class CallAccounting {
 public:
  explicit CallAccounting(AccountingFile& file) : file_(file) {}

  // At the start of a run. The last run may have ended after the PBX handed
  // it a record and before the record reached the file, or after storing a
  // record the PBX still holds as its last: the file's last record counts as
  // the last one received, and the first request reads the PBX's last
  // record again, to be stored only when it is not that one.
  void resume(TData& data, const std::string& fileName);

  // What an answer to an accounting request asks of the agent. A new record
  // becomes the last one received.
  UctAnswer take(TData& data, const std::uint8_t* payload, int length);

  enum class Storing { Unchanged, Failing, Working };
  // Appends the record to the file; tells when storing has just begun to
  // fail, or works again after failing.
  Storing store(TData& data, const std::string& fileName, const std::string& record);

  const std::string& LastUctRecord() const { return last_; }

 private:
  AccountingFile& file_;
  std::string last_;
};

}  // namespace norva
