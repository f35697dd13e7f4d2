/*
 * Tests JobTable's start order, its unique names and its lookup by pid, each on a small table
 * built inside the test.
 */
#include "daemon/jobs/job_table.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

TEST(JobTable, KeepsStartOrderAndUniqueNames) {
  JobTable table;
  EXPECT_EQ(0, table.Add("A").index);
  EXPECT_EQ(1, table.Add("B").index);
  EXPECT_EQ(2, table.Add("C").index);
  EXPECT_EQ(JobTableResult::kNameTaken, table.Add("B").result);
  // Removing the middle entry moves C from index 2 to index 1, which Find then reports.
  table.Remove(*table.Find("B"));
  ASSERT_EQ(2u, table.count());
  EXPECT_EQ("A", table.at(0).name);
  EXPECT_EQ("C", table.at(1).name);
  EXPECT_EQ(1, table.Find("C"));
  // Names are compared case-sensitively.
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
  // Setting ended hides entry 1 from FindRunning, although its pid stays 200.
  table.at(1).ended = true;
  EXPECT_FALSE(table.FindRunning(200));
  EXPECT_EQ(0, table.FindRunning(100));
  EXPECT_FALSE(table.FindRunning(0)) << "an entry without a process";
}

}  // namespace
}  // namespace kmard
