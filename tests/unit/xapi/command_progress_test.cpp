/*
 * Checks CommandProgress, which follows one command through the poll cycle. begin takes the
 * command's id and the number of '#' pieces queued, and returns the given outcome at once when
 * none are queued. sent, answered and unanswered each return the command's outcome once no piece
 * of it waits any more. The outcome carries the first nonzero status. A piece given up, or one
 * overtaken by another request, counts as no answer. A new begin drops the previous command.
 */
#include "xapi/command_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xapi/xapi_records.h"

namespace norva {
namespace {

// One thing the poll cycle does: 's' a request of `kind` sent under `seq`,
// 'a' the answer to `seq` with `status`, 'u' the awaited '#' given up.
struct Step {
  char what;
  char kind;
  std::uint8_t seq;
  int status;
};

TEST(CommandProgress, TheOutcomeComesWhenNoRequestOfTheCommandWaitsAnyMore) {
  constexpr int kNone = -99;  // no outcome yet
  const struct {
    const char* name;
    int queued;
    std::vector<Step> steps;
    std::vector<int> outcomes;  // after each step
  } cases[] = {
      {"a key, done", 1, {{'s', '#', 5, 0}, {'a', 0, 5, 0}}, {kNone, 0}},
      {"a key the PBX refuses", 1, {{'s', '#', 5, 0}, {'a', 0, 5, 7}}, {kNone, 7}},
      {"two pieces, the first status that is not 0 counts",
       2,
       {{'s', '#', 5, 0}, {'a', 0, 5, 4}, {'s', 'A', 6, 0}, {'s', '#', 7, 0}, {'a', 0, 7, 9}},
       {kNone, kNone, kNone, kNone, 4}},
      {"the awaited piece timed out; its late answer changes nothing",
       2,
       {{'s', '#', 5, 0}, {'u', 0, 0, 0}, {'a', 0, 5, 0}, {'s', '#', 6, 0}, {'a', 0, 6, 0}},
       {kNone, kNone, kNone, kNone, xapi::kOutcomeNoAnswer}},
      {"the cycle sent something else before the piece's answer came",
       1,
       {{'s', '#', 5, 0}, {'s', 'T', 6, 0}, {'a', 0, 5, 0}},
       {kNone, xapi::kOutcomeNoAnswer, kNone}},
      {"an answer under another number is not the piece's",
       1,
       {{'s', '#', 5, 0}, {'a', 0, 4, 3}, {'a', 0, 5, 0}},
       {kNone, kNone, 0}},
      {"other requests before the piece goes count for nothing",
       1,
       {{'s', 'A', 5, 0}, {'a', 0, 5, 0}, {'s', '#', 6, 0}, {'a', 0, 6, 0}},
       {kNone, kNone, kNone, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandProgress p;
    // With something queued, begin gives no outcome yet; its third argument is used only when
    // nothing is queued.
    EXPECT_FALSE(p.begin(42, c.queued, xapi::kOutcomeNothingSent));
    ASSERT_EQ(c.steps.size(), c.outcomes.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // Each step's character selects the call, so every step yields an optional outcome that is
      // compared with the case's expectation.
      const auto o = s.what == 's'   ? p.sent(s.kind, s.seq)
                     : s.what == 'a' ? p.answered(s.seq, s.status)
                                     : p.unanswered();
      if (c.outcomes[i] == kNone) {
        EXPECT_FALSE(o) << "step " << i;
      } else {
        // Every outcome carries id 42, the one given to begin.
        EXPECT_EQ(o, (CommandProgress::Outcome{42, c.outcomes[i]})) << "step " << i;
      }
    }
    // In every case the command has ended after its last step, including the ones that ended
    // earlier and then saw a stray answer.
    EXPECT_FALSE(p.inProgress());
  }
}

TEST(CommandProgress, NothingQueuedEndsAtOnceAndANewCommandForgetsTheOld) {
  CommandProgress p;
  // Nothing queued, so begin ends the command at once with the outcome it was given.
  EXPECT_EQ(p.begin(1, 0, xapi::kOutcomeQueueFull),
            (CommandProgress::Outcome{1, xapi::kOutcomeQueueFull}));
  EXPECT_FALSE(p.sent('#', 3));  // nobody's piece

  EXPECT_FALSE(p.begin(2, 1, 0));
  EXPECT_FALSE(p.sent('#', 4));
  // Command 2's piece 4 is still awaited when command 3 begins, and its answer is then ignored.
  EXPECT_FALSE(p.begin(3, 1, 0));
  EXPECT_FALSE(p.answered(4, 0));  // the forgotten command's piece
  EXPECT_FALSE(p.sent('#', 5));
  // Piece 5 is command 3's only piece, so its answer of 0 ends command 3.
  EXPECT_EQ(p.answered(5, 0), (CommandProgress::Outcome{3, 0}));
}

}  // namespace
}  // namespace norva
