/*
 * Checks that DaemonFacts::Started turns a relative path containing ".." into an absolute,
 * normalised one, and notes the wall clock.
 */
#include "daemon/daemon_properties.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

TEST(DaemonFacts, ConfigurationFileIsNotedAbsolute) {
  DaemonFacts facts;
  facts.Started("conf/../kmard.conf");
  ASSERT_FALSE(facts.configFile.empty());
  EXPECT_EQ('/', facts.configFile[0]);
  // "/kmard.conf" is 11 characters, so this checks that the path ends with it.
  EXPECT_EQ(facts.configFile.size() - 11, facts.configFile.rfind("/kmard.conf"));
  EXPECT_EQ(std::string::npos, facts.configFile.find(".."));
  EXPECT_GT(facts.startRealUs, 0);
}

}  // namespace
}  // namespace kmard
