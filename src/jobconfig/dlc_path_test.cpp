#include "jobconfig/dlc_path.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

TEST(DlcPath, JoinsFolderNameAndExtensionAsGiven) {
  EXPECT_EQ(DlcPathOf("/var/run/vel/DLC/", "trip"), "/var/run/vel/DLC//trip.dlc");
  EXPECT_EQ(DlcPathOf("/data", "trip"), "/data/trip.dlc");
  EXPECT_EQ(DlcBackupPathOf("/data/trip.dlc"), "/data/trip.dlc.bak");
}

}  // namespace
}  // namespace kmard
