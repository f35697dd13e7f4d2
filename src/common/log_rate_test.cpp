#include "common/log_rate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kmard {
namespace {

// Drives a limiter as the logger does (the due note first, then the line) with
// the clock as a value, and keeps what it wrote and told.
struct Driven {
  LogRateLimit limit;
  uint64_t written = 0;
  uint64_t suppressed = 0;  // as the notes told it
  std::vector<LogRateLimit::Suppressed> notes;

  void Line(int64_t nowMs) {
    Notes(nowMs);
    written += limit.Admit(nowMs) ? 1 : 0;
  }
  // count lines spread evenly over [fromMs, fromMs + spanMs).
  void Lines(uint64_t count, int64_t fromMs, int64_t spanMs) {
    for (uint64_t i = 0; i < count; ++i) Line(fromMs + static_cast<int64_t>(i * spanMs / count));
  }
  void Notes(int64_t nowMs) {
    if (const auto note = limit.TakeDueNote(nowMs)) {
      notes.push_back(*note);
      suppressed += note->lines;
    }
  }
};

// Callers who follow the interface never meet the bound: every line is written.
TEST(LogRateLimit, NoConformingCallerMeetsTheBound) {
  const struct {
    const char* name;
    uint64_t lines;
    int64_t spanMs;
  } cases[] = {
      {"200 refused calls of one kind in 2 s", 200, 2000},
      {"a batch of 10,000 in 30 s", 10000, 30000},
      {"a retrying client, 10 a second for an hour", 36000, 3600 * 1000},
      {"a test suite, 5,000 a minute for an hour", 300000, 3600 * 1000},
  };
  for (const auto& c : cases) {
    Driven run;
    run.Lines(c.lines, 0, c.spanMs);
    run.Notes(c.spanMs + kCallerLineIntervalMs);
    EXPECT_EQ(c.lines, run.written) << c.name;
    EXPECT_TRUE(run.notes.empty()) << c.name;
  }
}

// 40,000 in 2 s: the bound's share is written, the rest counted and told once,
// when the interval ends (not before).
TEST(LogRateLimit, AFloodIsBoundedAndCounted) {
  Driven run;
  run.Lines(40000, 0, 2000);
  EXPECT_EQ(kCallerLinesPerInterval, run.written);
  EXPECT_EQ(kCallerLineIntervalMs, run.limit.NextNoteMs());
  run.Notes(kCallerLineIntervalMs - 1);
  EXPECT_TRUE(run.notes.empty());
  run.Notes(kCallerLineIntervalMs);
  ASSERT_EQ(1u, run.notes.size());
  EXPECT_EQ(30000u, run.notes[0].lines);
  EXPECT_EQ(kCallerLinesPerInterval, run.notes[0].written);
  EXPECT_EQ(kCallerLineIntervalMs, run.notes[0].intervalMs);
  EXPECT_FALSE(run.limit.TakeDueNote(kCallerLineIntervalMs * 2)) << "a note is told once";
  EXPECT_EQ(-1, run.limit.NextNoteMs());
}

// A flood that lasts: each interval takes half the lines of the one before,
// down to the floor, so that the log grows by a few kB/s (lines of about 100
// bytes); every line is either written or counted in a note. A quiet interval
// gives the full share back.
TEST(LogRateLimit, ALastingFloodGrowsTheLogByAFewKilobytesASecond) {
  Driven run;
  constexpr int64_t kMinutes = 10;
  constexpr uint64_t kPerSecond = 2000;
  std::vector<uint64_t> perInterval;
  for (int64_t second = 0; second < kMinutes * 60; ++second) {
    const uint64_t before = run.written;
    run.Lines(kPerSecond, second * 1000, 1000);
    if (second % 30 == 0) perInterval.push_back(0);
    perInterval.back() += run.written - before;
  }
  const int64_t endMs = kMinutes * 60 * 1000;
  run.Notes(endMs);
  EXPECT_EQ(kPerSecond * kMinutes * 60, run.written + run.suppressed) << "every line written or counted";
  EXPECT_EQ((std::vector<uint64_t>{10000, 5000, 2500, 1250, 1000}),
            std::vector<uint64_t>(perInterval.begin(), perInterval.begin() + 5));
  for (size_t i = 4; i < perInterval.size(); ++i) EXPECT_EQ(kCallerLinesUnderFlood, perInterval[i]) << i;
  // The last five minutes in bytes per second, a note per interval included.
  uint64_t lastFive = 0;
  for (size_t i = perInterval.size() - 10; i < perInterval.size(); ++i) lastFive += perInterval[i] + 1;
  EXPECT_LE(lastFive * 100 / 300, 4000u);

  // Quiet for an interval: the next batch has the full share again.
  const uint64_t before = run.written;
  run.Lines(kCallerLinesPerInterval, endMs + kCallerLineIntervalMs, 20000);
  EXPECT_EQ(kCallerLinesPerInterval, run.written - before);
}

}  // namespace
}  // namespace kmard
