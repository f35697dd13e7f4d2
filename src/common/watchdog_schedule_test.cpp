#include "common/watchdog_schedule.h"

#include <gtest/gtest.h>

#include <vector>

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

// Wakes every stepMs from 0 to untilMs.
std::vector<int64_t> Every(int64_t stepMs, int64_t untilMs) {
  std::vector<int64_t> wakes;
  for (int64_t at = 0; at <= untilMs; at += stepMs) wakes.push_back(at);
  return wakes;
}

// The loop asks at every wake, whatever woke it (its own deadline, a method
// call, a call served before a blocking one): triggers go out on the schedule
// only, never early because the loop happened to be awake.
TEST(WatchdogSchedule, WakesOfTheLoopNeverBringATriggerForward) {
  const struct {
    const char* name;
    std::vector<int64_t> wakes;
    std::vector<int64_t> triggers;
  } cases[] = {
      {"a method call every second", Every(1000, 20000), {0, 5000, 10000, 15000, 20000}},
      {"calls every 300 ms", Every(300, 16000), {0, 5100, 10200, 15300}},
      {"a wake just before the trigger is due", {0, 4999, 5000, 9999}, {0, 5000}},
      {"slow handlers make a trigger late; the next counts from it", {0, 4000, 7500, 9000, 12499, 12600},
       {0, 7500, 12600}},
  };
  for (const auto& c : cases) {
    WatchdogSchedule schedule;
    std::vector<int64_t> triggers;
    for (int64_t now : c.wakes) {
      if (schedule.Feed(now)) triggers.push_back(now);
    }
    EXPECT_EQ(c.triggers, triggers) << c.name;
  }
}

}  // namespace
}  // namespace kmard
