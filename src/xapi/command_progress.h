#pragma once

#include <cstdint>
#include <optional>

namespace norva {

// What became of the command last taken from the computer-telephony
// library. Its requests of kind '#' are followed from the queue to their
// answers; once none of them is waiting or unanswered any more, the outcome
// is known: the first status that is not 0 (a PBX's status byte, or one of
// the xapi::kOutcome codes when a request got no answer), else 0.
class CommandProgress {
 public:
  struct Outcome {
    std::intptr_t lParam = 0;
    int value = 0;
    bool operator==(const Outcome&) const = default;
  };

  // A new command taken under lParam, with `queued` requests put on the
  // queue for it; with none, its outcome is `noneQueued` at once. A command
  // still in progress is forgotten (its library no longer waits for it).
  std::optional<Outcome> begin(std::intptr_t lParam, int queued, int noneQueued);

  // Any request went out under this sequence number. The poll cycle sends
  // only when it no longer waits for the one before, so a request of the
  // command still without its answer is given up; a '#' request is the
  // command's next.
  std::optional<Outcome> sent(char kind, std::uint8_t sequence);
  // The answer to the '#' request sent under this number, with its status.
  // A late answer to a request already given up changes nothing.
  std::optional<Outcome> answered(std::uint8_t sequence, int status);
  // The poll cycle stopped waiting for the '#' request it sent last.
  std::optional<Outcome> unanswered();

  bool inProgress() const { return inProgress_; }

 private:
  void note(int value);
  std::optional<Outcome> finishedIfDone();

  bool inProgress_ = false;
  std::intptr_t lParam_ = 0;
  int unsent_ = 0;
  std::optional<std::uint8_t> awaiting_;
  int value_ = 0;
};

}  // namespace norva
