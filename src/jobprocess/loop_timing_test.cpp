#include "jobprocess/loop_timing.h"

#include <gtest/gtest.h>

#include "jobprocess/job_table.h"

namespace kmard {
namespace {

TEST(LoopTiming, SleepSliceIsHalfTheSampleTimeUpTo25Ms) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 500}, {2, 1000}, {40, 20000}, {50, 25000},
                                                 {51, 25000}, {1000, 25000}, {0, 500}};
  for (const auto& [basic, slice] : cases) EXPECT_EQ(slice, SleepSliceMicroseconds(basic)) << basic;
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
    EXPECT_EQ(c.evaluation, SaveConditionsNeeded(static_cast<LogMechanism>(c.mechanism), c.elapsed)) << c.mechanism << c.elapsed;
    EXPECT_EQ(c.due, DatasetDue(static_cast<LogMechanism>(c.mechanism), c.elapsed, c.save)) << c.mechanism << c.elapsed << c.save;
  }
}

TEST(LoopTiming, JobClockStartsAtZeroAndNeverGoesBack) {
  JobClock clock;
  uint32_t first = clock.Now();
  EXPECT_LT(first, 5u);
  EXPECT_GE(clock.Now(), first);
}

TEST(JobTable, KeepsStartOrderAndUniqueNames) {
  JobTable table;
  EXPECT_EQ(0, table.Add("A"));
  EXPECT_EQ(1, table.Add("B"));
  EXPECT_EQ(2, table.Add("C"));
  EXPECT_EQ(-4, table.Add("B"));
  table.Remove(table.Find("B"));
  ASSERT_EQ(2u, table.count());
  EXPECT_EQ("A", table.at(0).name);
  EXPECT_EQ("C", table.at(1).name);
  EXPECT_EQ(1, table.Find("C"));
  EXPECT_EQ(-1, table.Find("c"));
  table.Remove(0);
  table.Remove(0);
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace kmard
