// The service's traffic log on standard error, as the journal reads it.
#include "app/stderr_log_mirror.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/virtual_time.h"

namespace norva {
namespace {

TEST(StderrLogMirror, OneLogLineIsOneLineAndOnlyFailuresCarryTheErrPriority) {
  struct Case {
    const char* line;
    bool journal;
    const char* written;
  } cases[] = {
      {"12:00:00.0  <COM 21 0044123456", false, "12:00:00.0  <COM 21 0044123456\n"},
      {"12:00:00.0  <COM 21 0044123456", true, "12:00:00.0  <COM 21 0044123456\n"},
      {"12:00:00.0  !Err Link lost", true, "<3>12:00:00.0  !Err Link lost\n"},
      // On a terminal (or a file) no prefix: only the journal reads it.
      {"12:00:00.0  !Err Link lost", false, "12:00:00.0  !Err Link lost\n"},
      // A tag that merely begins like it, or the text saying it, is no failure.
      {"12:00:00.0  !Errand x", true, "12:00:00.0  !Errand x\n"},
      {"12:00:00.0  ---- !Err", true, "12:00:00.0  ---- !Err\n"},
      {"12:00:00.0  XAPI Error", true, "<3>12:00:00.0  XAPI Error\n"},
      {"12:00:00.0  XAPI Init", true, "12:00:00.0  XAPI Init\n"},
      // The compatibility question's text holds line breaks.
      {"12:00:00.0  !Err Version 3.10\r\nnot supported\nStop?\rNow", true,
       "<3>12:00:00.0  !Err Version 3.10 not supported Stop? Now\n"},
      {"12:00:00.0  <COM \xfa\xe8ty", false, "12:00:00.0  <COM \xc3\xba\xc4\x8dty\n"},
      // A code-page letter early in the line, among the first eight bytes looked at.
      {"12:00:0\xe8  <COM 21 0044123456", false, "12:00:0\xc4\x8d  <COM 21 0044123456\n"},
      {"short", true, "short\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StderrLogMirror::mirrorLine(c.line, c.journal), c.written) << c.line;
  }
}

TEST(StderrLogMirror, WritesEachAppendedLineToItsStream) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  StderrLogMirror mirror(out, true);
  mirror.onLineAppended("12:00:00.0  -OK- TCP");
  mirror.onLineAppended("12:00:00.1  !Err a\nb");
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "12:00:00.0  -OK- TCP\n<3>12:00:00.1  !Err a b\n");
  std::free(text);
}

// Standard error is buffered in service mode and flushed when a turn of the
// loop is over, so that a request reaches the PBX before its log lines are
// written. The mirror must not flush each line itself, and must flush a
// failure at once, with every line before it.
TEST(StderrLogMirror, FlushesAtAFailureAndWhenAskedButNotAtEveryLine) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);  // buffered like stderr then
  ASSERT_NE(out, nullptr);
  StderrLogMirror mirror(out, true);
  mirror.onLineAppended("12:00:00.0  <IP:127.0.0.1:7 Read [1]");
  mirror.onLineAppended("12:00:00.0  >COM Read [1]");
  EXPECT_EQ(size, 0u) << "written line by line";
  mirror.flush();
  const std::string turn = "12:00:00.0  <IP:127.0.0.1:7 Read [1]\n12:00:00.0  >COM Read [1]\n";
  EXPECT_EQ(std::string(text, size), turn);

  mirror.onLineAppended("12:00:01.0  <COM [1]");
  mirror.onLineAppended("12:00:01.0  !Err Link lost");
  EXPECT_EQ(std::string(text, size), turn + "12:00:01.0  <COM [1]\n<3>12:00:01.0  !Err Link lost\n");
  std::fclose(out);
  std::free(text);
}

// In service mode lines wait up to the hold to share one write: a turn of
// the loop that ends with a line older than the hold writes everything, the
// timer writes what waits when the loop sleeps instead, and a failure line
// goes at once with everything before it.
TEST(StderrLogMirror, HeldLinesGoOutWhenTheirTimeIsUpOrAFailureComes) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  test::VirtualClock clock;
  test::VirtualScheduler timers(clock);
  StderrLogMirror mirror(out, true);
  mirror.holdLines(clock, timers, 50);
  const std::string a = "12:00:00.0  <IP:127.0.0.1:7 Read [1]";
  const std::string b = "12:00:00.0  >COM Read [1]";
  mirror.onLineAppended(a);
  mirror.turnEnded();
  timers.runFor(20);
  mirror.onLineAppended(b);
  mirror.turnEnded();
  timers.runFor(29);
  EXPECT_EQ(size, 0u) << "written before the first line's hold was up";
  timers.runFor(1);
  std::string expected = a + "\n" + b + "\n";
  EXPECT_EQ(std::string(text, size), expected) << "the loop slept past the hold";

  const std::string c = "12:00:01.0  <COM [1]";
  mirror.onLineAppended(c);
  clock.advance(60);  // a long turn
  mirror.turnEnded();
  expected += c + "\n";
  EXPECT_EQ(std::string(text, size), expected);

  const std::string d = "12:00:02.0  >IP:127.0.0.1:7 [1]";
  mirror.onLineAppended(d);
  mirror.turnEnded();
  mirror.onLineAppended("12:00:02.0  !Err Link lost");
  expected += d + "\n<3>12:00:02.0  !Err Link lost\n";
  EXPECT_EQ(std::string(text, size), expected);
  timers.runFor(100);
  EXPECT_EQ(std::string(text, size), expected) << "the timer wrote again";
  std::fclose(out);
  std::free(text);
}

}  // namespace
}  // namespace norva
