/*
 * Tests the naming scheme against fixed expected strings. It also checks that every generated job
 * policy name and object path passes its validator, including long, control and non-ASCII input.
 */
#include "common/bus_names.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

TEST(BusNames, NamingScheme) {
  EXPECT_EQ(BusNameOf("kmard"), "kyr.vel.kmard");
  EXPECT_EQ(ObjectPathOf("kmard"), "/kyr/vel/kmard/Object");
  EXPECT_EQ(ObjectPathOf("kmard_trip_2"), "/kyr/vel/kmard_trip_2/Object");
}

TEST(BusNames, JobPolicyNameIsBelowTheDaemonsAndValidForEveryJob) {
  // "1st" stays valid because the last element begins with "job_", not a digit. "my-job_2" next to
  // "my_2djob" shows that two similar job names still get different names.
  const struct {
    std::string job;
    std::string name;
  } cases[] = {
      {"trip", "kyr.vel.kmard.job_trip"},
      {"1st", "kyr.vel.kmard.job_1st"},
      {"my-job_2", "kyr.vel.kmard.job_my_2djob_5f2"},
      {"my_2djob", "kyr.vel.kmard.job_my_5f2djob"},
      {"a.b \xc3\xa9", "kyr.vel.kmard.job_a_2eb_20_c3_a9"},
      {"", "kyr.vel.kmard.job_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, JobPolicyNameOf(c.job)) << c.job;
    EXPECT_TRUE(IsValidBusName(JobPolicyNameOf(c.job))) << c.job;
  }
  // Long names stay valid and apart.
  const std::string a = JobPolicyNameOf(std::string(255, '-'));
  // Both inputs escape to 18 + 765 characters and share their first 230. Only the hash suffix can
  // tell them apart.
  const std::string b = JobPolicyNameOf(std::string(254, '-') + "+");
  EXPECT_TRUE(IsValidBusName(a));
  EXPECT_TRUE(IsValidBusName(b));
  EXPECT_NE(a, b);
  // The cut keeps the prefix, so even a long job name stays below the daemon's name.
  EXPECT_EQ(0u, a.find("kyr.vel.kmard.job_"));
}

TEST(BusNames, ObjectPathEscapesWhatAPathCannotHold) {
  const struct {
    std::string word;
    const char* path;
  } cases[] = {
      {"kmard_my-job", "/kyr/vel/kmard_my_2djob/Object"},
      {"kmard_trip.v2", "/kyr/vel/kmard_trip_2ev2/Object"},
      {"kmard_a b/\xc3\xa9", "/kyr/vel/kmard_a_20b_2f_c3_a9/Object"},
      {std::string("kmard_\x01\x7f", 8), "/kyr/vel/kmard__01_7f/Object"},
      {"", "/kyr/vel/_/Object"},
  };
  // Each word must also give a valid path, including words with '/', '.', bytes above 0x7f and an
  // empty word.
  for (const auto& c : cases) {
    EXPECT_EQ(ObjectPathOf(c.word), c.path) << c.word;
    EXPECT_TRUE(IsValidObjectPath(ObjectPathOf(c.word))) << c.word;
  }
}

struct NameCase {
  const char* text;
  bool valid;
};

TEST(BusNames, BusNameRule) {
  const NameCase cases[] = {
      {"kyr.vel.kmard", true},
      {"kyr.vel.kmard_my-job", true},
      {"kyr.vel.kmard_trip.v2", true},
      {"kyr.vel.kmard_a+b", false},
      {"kyr.vel.kmard_trip.2", false},
      {"kyr.vel.", false},
      {"kyr..vel", false},
      {"kyr", false},
      {".kyr.vel", false},
      {"kyr.vel.kmard_\xc3\xa9", false},
      {"", false},
  };
  for (const NameCase& c : cases) EXPECT_EQ(IsValidBusName(c.text), c.valid) << c.text;
  // "a." plus 253 characters is exactly 255, the longest name accepted; one more character is
  // refused.
  EXPECT_TRUE(IsValidBusName("a." + std::string(253, 'b')));
  EXPECT_FALSE(IsValidBusName("a." + std::string(254, 'b')));
}

// "/kyr/vel/" fails because the empty element after the final '/' is checked like any other.
TEST(BusNames, ObjectPathRule) {
  const NameCase cases[] = {
      {"/", true},
      {"/kyr/vel/kmard/Object", true},
      {"/kyr/vel/kmard_my-job/Object", false},
      {"/kyr//vel", false},
      {"/kyr/vel/", false},
      {"kyr/vel", false},
      {"", false},
      {"/kyr/vel/a.b/Object", false},
  };
  for (const NameCase& c : cases) EXPECT_EQ(IsValidObjectPath(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace kmard
