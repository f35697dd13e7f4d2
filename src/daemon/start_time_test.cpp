#include <gtest/gtest.h>

#include "daemon/daemon_properties.h"

namespace kmard {
namespace {

// The start time stays what the wall clock read at the start while the two
// clocks agree (reads a few microseconds apart), and follows a clock set later.
TEST(StartTime, StandsUntilTheWallClockIsSet) {
  DaemonFacts facts;
  facts.startRealUs = 1'700'000'000'000'000;
  facts.startMonotonicUs = 5'000'000;
  struct Case {
    int64_t realNowUs;
    int64_t monotonicNowUs;
    uint64_t expected;
  } cases[] = {
      {1'700'000'010'000'000, 15'000'000, 1'700'000'000'000'000},  // clocks in step
      {1'700'000'010'000'007, 15'000'000, 1'700'000'000'000'000},  // read 7 us apart
      {1'700'000'009'999'990, 15'000'000, 1'700'000'000'000'000},
      {1'800'000'010'000'000, 15'000'000, 1'800'000'000'000'000},  // clock set forward
      {2'208'988'810'000'000, 15'000'000, 2'208'988'800'000'000},  // set to 2040, past 32-bit seconds
      {1'699'999'000'000'000, 15'000'000, 1'699'998'990'000'000},  // set back
      {5'000'000, 15'000'000, 0},                                  // before the epoch
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, StartTimeUs(facts, c.realNowUs, c.monotonicNowUs)) << c.realNowUs;
  }
}

}  // namespace
}  // namespace kmard
