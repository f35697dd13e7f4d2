/*
 * Checks the semaphore wrappers against a real set under a test list file's key, and checks that
 * they refuse bad arguments.
 */
#include "datapool/semaphore.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "datapool/shm_fixture.h"

namespace kmard {
namespace {

TEST(Semaphore, CreatesOnceFreeThenTakesAndGives) {
  test::DatapoolTree tree;
  tree.AddFile("l.dpl", "");
  // The key comes from a real file's inode, as a list's key would.
  const key_t key = ftok(tree.Path("l.dpl").c_str(), 100);
  int32_t first = 0;
  ASSERT_EQ(0, ms32_SemOpen(key, 1, &first));
  ASSERT_GE(first, 0);
  // Opening again finds the same set and does not raise it a second time.
  int32_t second = 0;
  EXPECT_EQ(0, ms32_SemOpen(key, 1, &second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(1, semctl(first, 0, GETVAL));

  EXPECT_EQ(0, ms32_SemTake(first, true));
  EXPECT_EQ(-8, ms32_SemTake(first, true));  // taken: would block
  EXPECT_EQ(0, ms32_SemGive(first, false));
  EXPECT_EQ(0, ms32_SemTake(first, false));
  EXPECT_EQ(0, ms32_SemGive(first, true));
  // Removed by hand, because the tree tracks only the sets that AddList creates.
  semctl(first, 0, IPC_RMID);
  EXPECT_EQ(-8, ms32_SemTake(first, true));  // removed
}

TEST(Semaphore, RefusesBadArguments) {
  int32_t id = 5;
  // The id is set to -1 even though the call is refused.
  EXPECT_EQ(-10, ms32_SemOpen(1234, 0, &id));
  EXPECT_EQ(-1, id);
  EXPECT_EQ(-10, ms32_SemOpen(1234, 1, nullptr));
  EXPECT_EQ(-10, ms32_SemTake(-1, true));
  EXPECT_EQ(-10, ms32_SemGive(-1, true));
}

}  // namespace
}  // namespace kmard
