#include "jobprocess/loop_timing.h"

#include <gtest/gtest.h>

#include "jobprocess/job_table.h"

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
  // Held up past three deadlines: one sample for the latest, then the grid again.
  EXPECT_EQ(120u, schedule.Take(131));
  EXPECT_EQ(140u, schedule.next());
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

TEST(JobTable, KeepsStartOrderAndUniqueNames) {
  JobTable table;
  EXPECT_EQ(0, table.Add("A").index);
  EXPECT_EQ(1, table.Add("B").index);
  EXPECT_EQ(2, table.Add("C").index);
  EXPECT_EQ(JobTableResult::kNameTaken, table.Add("B").result);
  table.Remove(*table.Find("B"));
  ASSERT_EQ(2u, table.count());
  EXPECT_EQ("A", table.at(0).name);
  EXPECT_EQ("C", table.at(1).name);
  EXPECT_EQ(1, table.Find("C"));
  EXPECT_FALSE(table.Find("c"));
  table.Remove(0);
  table.Remove(0);
  EXPECT_TRUE(table.empty());
}

// A reaped process is found by its pid no more, so nothing signals it again.
TEST(JobTable, FindsOnlyRunningProcessesByPid) {
  JobTable table;
  table.Add("A");
  table.Add("B");
  table.at(0).pid = 100;
  table.at(1).pid = 200;
  EXPECT_EQ(1, table.FindRunning(200));
  table.at(1).ended = true;
  EXPECT_FALSE(table.FindRunning(200));
  EXPECT_EQ(0, table.FindRunning(100));
  EXPECT_FALSE(table.FindRunning(0)) << "an entry without a process";
}

}  // namespace
}  // namespace kmard
