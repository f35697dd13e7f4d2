#include "common/watchdog_schedule.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

TEST(WatchdogSchedule, FirstAtOnceThenEveryPeriodFromTheLastTrigger) {
  WatchdogSchedule schedule;
  // Whatever the clock reads at start, including 0 just after boot.
  EXPECT_TRUE(schedule.Due(0));
  schedule.Triggered(0);
  EXPECT_FALSE(schedule.Due(4999));
  EXPECT_TRUE(schedule.Due(5000));
  // A late cycle (a slow handler) triggers once and counts the period from then.
  schedule.Triggered(12345);
  EXPECT_FALSE(schedule.Due(17344));
  EXPECT_TRUE(schedule.Due(17345));
}

}  // namespace
}  // namespace kmard
