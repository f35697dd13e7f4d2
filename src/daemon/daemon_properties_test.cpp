#include "daemon/daemon_properties.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

constexpr int64_t kSecond = 1000000;

// StartTime is the wall clock now less the monotonic time since the start: a
// clock set after the start moves it along, and years past 2038 fit.
TEST(StartTime, FollowsTheWallClockBackByTheTimeElapsed) {
  const int64_t y2040 = int64_t{2208988800} * kSecond;  // 2040-01-01, past 32-bit seconds
  const struct {
    const char* name;
    int64_t startMonotonic;
    int64_t realNow;
    int64_t monotonicNow;
    uint64_t expected;
  } cases[] = {
      {"sameClocks", 5 * kSecond, 1000 * kSecond, 65 * kSecond, 940 * kSecond},
      {"clockSetLater", 5 * kSecond, y2040, 65 * kSecond, static_cast<uint64_t>(y2040 - 60 * kSecond)},
      {"justStarted", 7, 123456789, 7, 123456789},
      {"clockBeforeTheEpoch", 0, 10 * kSecond, 20 * kSecond, 0},
  };
  for (const auto& c : cases) {
    DaemonFacts facts;
    facts.startMonotonicUs = c.startMonotonic;
    EXPECT_EQ(c.expected, StartTimeUs(facts, c.realNow, c.monotonicNow)) << c.name;
  }
}

TEST(StartTime, ConfigurationFileIsNotedAbsolute) {
  DaemonFacts facts;
  facts.Started("conf/../kmard.conf");
  ASSERT_FALSE(facts.configFile.empty());
  EXPECT_EQ('/', facts.configFile[0]);
  EXPECT_EQ(facts.configFile.size() - 11, facts.configFile.rfind("/kmard.conf"));
  EXPECT_EQ(std::string::npos, facts.configFile.find(".."));
  EXPECT_GT(facts.startRealUs, 0);
}

}  // namespace
}  // namespace kmard
