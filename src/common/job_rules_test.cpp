/*
 * Runs tables of cases against the job name rule, the stored-text checks, the option ranges and
 * the identity check. Each name case goes through both ApplyJobNameRule overloads and
 * JobName::Parse, so all three must agree on validity and on the shortened spelling. The identity
 * cases sit at the edges: a name word of exactly kMaxNameWord characters next to one that is a
 * character longer, and a DLF path of exactly 255 characters next to one of 256.
 */
#include "common/job_rules.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/job_name.h"

namespace kmard {
namespace {

// after is also what a refused name is left as, because the shortening happens before the
// character check.
struct NameCase {
  const char* given;
  bool valid;
  const char* after;  // the name after the rule
};

TEST(JobNameRule, ShortensAndRefuses) {
  const NameCase cases[] = {
      {"trip", true, "trip"},
      {"trip.dlc", true, "trip"},
      {"a.dlcb", true, "a."},  // ".dlc" inside: the last four characters go
      {"Trip", true, "Trip"},
      {"$(id)", true, "$(id)"},
      {"a;touch\tx", true, "a;touch\tx"},  // only the blank is a separator the rule knows
      {"a b", false, "a b"},
      {"a b.dlc", false, "a b"},
      {"../x", false, "../x"},
      {"x/.dlc", false, "x/"},
      {"a\rb", false, "a\rb"},
      {"a\nb", false, "a\nb"},
      {".dlc", false, ""},  // nothing left: it would name the hidden file ".dlc"
      {"", false, ""},
  };
  for (const NameCase& c : cases) {
    std::string name = c.given;
    EXPECT_EQ(ApplyJobNameRule(name), c.valid) << c.given;
    EXPECT_EQ(name, c.after) << c.given;
    // The 256-byte buffer holds every given name with its terminator, so the char* overload
    // shortens a real buffer in place.
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s", c.given);
    EXPECT_EQ(ApplyJobNameRule(buffer), c.valid) << c.given;
    EXPECT_STREQ(buffer, c.after) << c.given;
    // Parse must accept exactly the names the rule accepts and, when it does, must hold the
    // shortened spelling.
    const std::optional<JobName> parsed = JobName::Parse(c.given);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.given;
    if (parsed) {
      EXPECT_EQ(parsed->str(), c.after) << c.given;
    }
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

struct OptionCase {
  int64_t mechanism;
  int64_t triggerTime;
  bool usable;
};

TEST(JobOptions, RangesOfTheJobFile) {
  EXPECT_FALSE(IsLogFormat(0));
  EXPECT_TRUE(IsLogFormat(1));
  EXPECT_TRUE(IsLogFormat(5));
  EXPECT_FALSE(IsLogFormat(6));
  EXPECT_FALSE(IsLogMechanism(0));
  EXPECT_TRUE(IsLogMechanism(4));
  EXPECT_FALSE(IsLogMechanism(5));
  EXPECT_FALSE(IsBasicSampleTime(0));
  EXPECT_TRUE(IsBasicSampleTime(1));
  // Each time-driven mechanism (1 to 3) is refused with trigger time 0, mechanism 4 is usable with
  // 0, and a nonzero time is usable.
  const OptionCase cases[] = {{1, 0, false}, {2, 0, false}, {3, 0, false}, {4, 0, true}, {1, 10, true}};
  for (const OptionCase& c : cases) {
    EXPECT_EQ(IsUsableTriggerTime(c.mechanism, c.triggerTime), c.usable) << c.mechanism << " " << c.triggerTime;
  }
}

struct IdentityCase {
  std::string logJobName;
  std::string dlfFolder;
  JobIdentityProblem problem;
};

TEST(JobIdentity, BusNameObjectPathAndLogFile) {
  // 121 characters: with the six-character "kmard_" prefix the word fills exactly kMaxNameWord
  // (127), and one more character gives kWordTooLong.
  const std::string longest(kMaxNameWord - 6, 'a');
  const IdentityCase cases[] = {
      {"trip", "/dlf", JobIdentityProblem::kNone},
      {"Trip_2", "/dlf", JobIdentityProblem::kNone},
      {"", "/dlf", JobIdentityProblem::kEmpty},
      {longest, "/dlf", JobIdentityProblem::kNone},
      {longest + "a", "/dlf", JobIdentityProblem::kWordTooLong},
      {"a+b", "/dlf", JobIdentityProblem::kBusName},
      {"trip.2", "/dlf", JobIdentityProblem::kBusName},  // a bus name element cannot begin with a digit
      {"trip.", "/dlf", JobIdentityProblem::kBusName},
      {"my-job", "/dlf", JobIdentityProblem::kNone},  // the object path is escaped
      {"trip.v2", "/dlf", JobIdentityProblem::kNone},
      {"t", std::string(249, 'd'), JobIdentityProblem::kNone},  // 249 + "/t.dlf": 255 characters
      {"tr", std::string(249, 'd'), JobIdentityProblem::kDlfPathTooLong},
  };
  for (const IdentityCase& c : cases) {
    EXPECT_EQ(CheckJobIdentity(c.logJobName, c.dlfFolder), c.problem) << c.logJobName;
  }
}

TEST(JobIdentity, SpellingsOfTheJobProcess) {
  EXPECT_EQ(JobNameWord("trip"), "kmard_trip");
  // No slash is collapsed: a folder that ends in '/' gives a double slash, and CheckJobIdentity
  // counts that longer path against kMaxDlfPath.
  EXPECT_EQ(JobDlfPath("/mnt/dlf/", "trip"), "/mnt/dlf//trip.dlf");
}

}  // namespace
}  // namespace kmard
