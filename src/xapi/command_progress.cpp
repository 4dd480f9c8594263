/*
 * Follows one command's '#' requests from the queue to their answers and reports its outcome once
 * nothing is unsent or awaited. begin starts a command; sent, answered and unanswered move it
 * along. Each returns an Outcome only on the call that finishes the command.
 */
#include "xapi/command_progress.h"

#include "xapi/xapi_records.h"

namespace norva {

std::optional<CommandProgress::Outcome> CommandProgress::begin(std::intptr_t lParam, int queued,
                                                               int noneQueued) {
  inProgress_ = queued > 0;
  lParam_ = lParam;
  unsent_ = queued;
  awaiting_.reset();
  value_ = 0;
  if (queued > 0) return std::nullopt;
  return Outcome{lParam, noneQueued};
}

std::optional<CommandProgress::Outcome> CommandProgress::sent(char kind, std::uint8_t sequence) {
  if (!inProgress_) return std::nullopt;
  if (awaiting_) {
    awaiting_.reset();
    note(xapi::kOutcomeNoAnswer);
  }
  // Other kinds only close the request awaited before them; they are not counted.
  if (kind == '#' && unsent_ > 0) {
    --unsent_;
    awaiting_ = sequence;
  }
  return finishedIfDone();
}

std::optional<CommandProgress::Outcome> CommandProgress::answered(std::uint8_t sequence,
                                                                  int status) {
  if (!inProgress_ || awaiting_ != sequence) return std::nullopt;
  awaiting_.reset();
  note(status);
  return finishedIfDone();
}

std::optional<CommandProgress::Outcome> CommandProgress::unanswered() {
  if (!inProgress_ || !awaiting_) return std::nullopt;
  awaiting_.reset();
  note(xapi::kOutcomeNoAnswer);
  return finishedIfDone();
}

void CommandProgress::note(int value) {
  // Keeps the first nonzero value. For example, statuses 0, 5, 7 give 5.
  if (value_ == 0) value_ = value;
}

std::optional<CommandProgress::Outcome> CommandProgress::finishedIfDone() {
  if (unsent_ > 0 || awaiting_) return std::nullopt;
  inProgress_ = false;
  return Outcome{lParam_, value_};
}

}  // namespace norva
