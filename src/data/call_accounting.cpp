/*
 * Keeps the last accounting record across answers. resume seeds it from the file's last line and
 * marks an answer pending. take classifies each answer against it and adopts new records. store
 * reports only the moments when storing begins or stops failing.
 */
#include "data/call_accounting.h"

#include "data/accounting_file.h"
#include "data/tdata.h"

namespace norva {

void CallAccounting::resume(TData& data, const std::string& fileName) {
  last_ = file_.lastRecord(fileName);
  // As after a request whose answer never came: read the last record again.
  data.UctAnswerPending = true;
}

UctAnswer CallAccounting::take(TData& data, const std::uint8_t* payload, int length) {
  UctAnswer a = classifyUct(payload, length, last_, data.UctStoreFailed);
  data.UctAnswerPending = false;
  if (a.kind == UctAnswer::Kind::New) last_ = a.text;
  return a;
}

CallAccounting::Storing CallAccounting::store(TData& data, const std::string& fileName,
                                              const std::string& record) {
  const bool failedBefore = data.UctStoreFailed;
  const bool stored = StoreUct(data, file_, fileName, record);
  // A failure after success gives Failing, a success after a failure gives Working, and a repeated
  // outcome gives Unchanged.
  if (!stored && !failedBefore) return Storing::Failing;
  if (stored && failedBefore) return Storing::Working;
  return Storing::Unchanged;
}

}  // namespace norva
