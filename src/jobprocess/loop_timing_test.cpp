#include "jobprocess/loop_timing.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

TEST(LoopTiming, SamplesKeepTheirGridWhateverAPassCost) {
  SampleSchedule schedule(20);
  EXPECT_FALSE(schedule.Due(19));
  ASSERT_TRUE(schedule.Due(20));
  // A pass that woke late does not shift the later deadlines.
  EXPECT_EQ(20u, schedule.Take(23));
  EXPECT_EQ(40u, schedule.next());
  EXPECT_FALSE(schedule.Due(39));
  EXPECT_EQ(40u, schedule.Take(40));
  EXPECT_EQ(0u, schedule.missed());
  // Held up past three deadlines: one sample for the latest, then the grid again;
  // the two deadlines passed over (60, 80, taken at 120) count as missed.
  EXPECT_EQ(120u, schedule.Take(131));
  EXPECT_EQ(140u, schedule.next());
  EXPECT_EQ(3u, schedule.missed());
  // Not due: nothing moves.
  EXPECT_EQ(140u, schedule.Take(139));
  EXPECT_EQ(140u, schedule.next());
  // A period of 0 cannot load; it would sample every millisecond rather than spin.
  SampleSchedule zero(0);
  EXPECT_EQ(1u, zero.next());
  // After 49 days the job clock keeps counting: no wrap in the deadlines.
  SampleSchedule slow(1000);
  EXPECT_EQ(5000000000u, slow.Take(5000000500u));
  EXPECT_EQ(5000001000u, slow.next());
}

// A pass that costs more than the period: every sample comes late and the
// deadlines in between are missed, whatever the pass cost.
TEST(LoopTiming, AnOverloadedLoopCountsEveryDeadlineItPassedOver) {
  SampleSchedule schedule(1);
  uint64_t now = 1;
  uint64_t taken = 0;
  for (int pass = 0; pass < 100; ++pass) {
    schedule.Take(now);
    ++taken;
    now += 7;  // the pass
  }
  // 1 + 99 * 7 = 694 deadlines passed; 100 of them were taken.
  EXPECT_EQ(694u - taken, schedule.missed());
}

// One stretch per episode of missed samples, however it flickers inside.
TEST(LoopTiming, MissedSamplesMakeOneStretchUntilAQuietSecond) {
  using Change = MissedStretch::Change;
  struct Step {
    uint64_t now;
    uint64_t missed;  // the schedule's total after the sample at now
    Change change;
    bool open;
    uint64_t count;
  } const steps[] = {
      {10, 0, Change::kNone, false, 0},     // in time
      {20, 3, Change::kBegan, true, 3},     // the first miss begins a stretch
      {25, 3, Change::kNone, true, 3},      // in time again, but not for long
      {30, 5, Change::kNone, true, 5},      // more misses: the same stretch
      {1029, 5, Change::kNone, true, 5},    // 999 ms without a miss
      {1030, 5, Change::kEnded, false, 5},  // a second without one: the stretch ends with its count
      {1040, 5, Change::kNone, false, 5},   // nothing more to tell
      {1050, 6, Change::kBegan, true, 1},   // the next stretch counts from its own start
      {9000, 6, Change::kEnded, false, 1},  // a slow job: its next sample in time ends the stretch
  };
  MissedStretch stretch;
  for (const Step& s : steps) {
    EXPECT_EQ(s.change, stretch.Update(s.now, s.missed)) << s.now;
    EXPECT_EQ(s.open, stretch.open()) << s.now;
    EXPECT_EQ(s.count, stretch.count()) << s.now;
  }
}

TEST(LoopTiming, IntervalsSurviveTheClockWrap) {
  EXPECT_FALSE(IntervalElapsed(100, 1000, 1099));
  EXPECT_TRUE(IntervalElapsed(100, 1000, 1100));
  EXPECT_TRUE(IntervalElapsed(100, 0, 100));
  // Reference just before the wrap: due neither early nor never.
  EXPECT_FALSE(IntervalElapsed(0xFFFFFF00u, 1000, 0xFFFFFFF0u));
  EXPECT_FALSE(IntervalElapsed(0xFFFFFF00u, 1000, 0x000002E7u));
  EXPECT_TRUE(IntervalElapsed(0xFFFFFF00u, 1000, 0x000002E8u));
}

TEST(LoopTiming, LogMechanismsDecideEvaluationAndDataset) {
  struct Case {
    uint32_t mechanism;
    bool elapsed;
    bool save;
    SaveEvaluation evaluation;
    bool due;
  } const cases[] = {
      {1, false, true, SaveEvaluation::kSkip, false},     {1, true, false, SaveEvaluation::kSkip, true},
      {2, false, true, SaveEvaluation::kSkip, false},     {2, true, false, SaveEvaluation::kEvaluate, false},
      {2, true, true, SaveEvaluation::kEvaluate, true},   {3, false, false, SaveEvaluation::kEvaluate, false},
      {3, false, true, SaveEvaluation::kEvaluate, true},  {3, true, false, SaveEvaluation::kEvaluate, true},
      {4, true, false, SaveEvaluation::kEvaluate, false}, {4, false, true, SaveEvaluation::kEvaluate, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.evaluation, SaveConditionsNeeded(static_cast<LogMechanism>(c.mechanism), c.elapsed))
        << c.mechanism << c.elapsed;
    EXPECT_EQ(c.due, DatasetDue(static_cast<LogMechanism>(c.mechanism), c.elapsed, c.save))
        << c.mechanism << c.elapsed << c.save;
  }
}

}  // namespace
}  // namespace kmard
