/*
 * Checks IsRunTimeFolder against a table of paths and the expected answer for each.
 */
#include <gtest/gtest.h>

#include "daemon/daemon.h"

namespace kmard {
namespace {

TEST(RunTimeFolder, OnlyFoldersBelowVarOrTmpAreRemoved) {
  // Dot segments are resolved before the path is judged: /tmp/a/../b passes and /tmp/../opt/x does
  // not, while /var or /tmp alone, however spelled, is refused.
  const std::pair<const char*, bool> cases[] = {
      {"/var/run/vel/DLC/", true},
      {"/tmp/dlc", true},
      {"/data/var/dlc", true},
      {"/data/dlc", false},
      {"/var/my dlc/", false},
      {"/var/", false},
      {"/tmp/", false},
      {"/tmp//", false},
      {"/var/./", false},
      {"/var/run/..//", false},
      {"", false},
      {"/var", false},
      {"/tmp/../opt/x", false},
      {"/tmp/a/../b", true},
      {"/opt/../tmp/x", true},
      {"../tmp/x", false},
  };
  for (const auto& [folder, removed] : cases) EXPECT_EQ(removed, IsRunTimeFolder(folder)) << folder;
}

}  // namespace
}  // namespace kmard
