#include "jobconfig/dlc_path.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

TEST(DlcPath, JoinsFolderNameAndExtensionAsGiven) {
  EXPECT_EQ(DlcPathOf("/var/run/vel/DLC/", "trip"), "/var/run/vel/DLC//trip.dlc");
  EXPECT_EQ(DlcPathOf("/data", "trip"), "/data/trip.dlc");
  EXPECT_EQ(DlcBackupPathOf("/data/trip.dlc"), "/data/trip.dlc.bak");
}

struct NameCase {
  const char* given;
  bool valid;
  const char* after;  // the name after the rule
};

TEST(JobNameRule, ShortensAndRefuses) {
  const NameCase cases[] = {
      {"trip", true, "trip"},
      {"trip.dlc", true, "trip"},
      {"a.dlcb", true, "a."},          // ".dlc" inside: the last four characters go
      {"Trip", true, "Trip"},
      {"$(id)", true, "$(id)"},
      {"a;touch\tx", true, "a;touch\tx"},  // only the blank is a separator the rule knows
      {"a b", false, "a b"},
      {"a b.dlc", false, "a b"},
      {"../x", false, "../x"},
      {"x/.dlc", false, "x/"},
      {"a\rb", false, "a\rb"},
      {"a\nb", false, "a\nb"},
  };
  for (const NameCase& c : cases) {
    std::string name = c.given;
    EXPECT_EQ(ApplyJobNameRule(name), c.valid) << c.given;
    EXPECT_EQ(name, c.after) << c.given;
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s", c.given);
    EXPECT_EQ(ApplyJobNameRule(buffer), c.valid) << c.given;
    EXPECT_STREQ(buffer, c.after) << c.given;
  }
}

TEST(StoredTexts, NamesAndCommentsStayOnOneLine) {
  EXPECT_TRUE(IsValidStoredName("vehicle"));
  EXPECT_FALSE(IsValidStoredName("a/b"));
  EXPECT_FALSE(IsValidStoredName("a b"));
  EXPECT_TRUE(IsValidLineText("a;touch x $(id) `x` \"q\""));
  EXPECT_FALSE(IsValidLineText("two\nlines"));
  EXPECT_FALSE(IsValidLineText("cr\r"));
}

}  // namespace
}  // namespace kmard
