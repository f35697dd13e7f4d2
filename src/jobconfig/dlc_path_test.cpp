/*
 * Tests the path joining and the job file count.
 */
#include "jobconfig/dlc_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testutil/temp_dir.h"

namespace kmard {
namespace {

TEST(DlcPath, JoinsFolderNameAndExtensionAsGiven) {
  // A trailing slash on the folder gives a doubled slash.
  EXPECT_EQ(DlcPathOf("/var/run/vel/DLC/", "trip"), "/var/run/vel/DLC//trip.dlc");
  EXPECT_EQ(DlcPathOf("/data", "trip"), "/data/trip.dlc");
  EXPECT_EQ(DlcBackupPathOf("/data/trip.dlc"), "/data/trip.dlc.bak");
}

// Regular "*.dlc" files count, in a folder larger than one read of its entries.
TEST(DlcPath, CountsTheJobFilesOfAFolder) {
  using test::WriteText;
  test::TempDir dir;
  EXPECT_EQ(0u, CountJobFiles(dir.path() + "/missing"));
  const std::string padding(100, 'j');
  // 150 names of about 107 bytes, plus each record's header, exceed the 8192-byte buffer, so the
  // count spans several reads.
  for (int i = 0; i < 150; ++i) WriteText(dir.path() + "/" + padding + std::to_string(i) + ".dlc", "");
  WriteText(dir.path() + "/notes.txt", "");
  WriteText(dir.path() + "/trip.dlc.bak", "");
  // Only the extension, with no name before it, does not count.
  WriteText(dir.path() + "/.dlc", "");
  ASSERT_EQ(0, mkdir((dir.path() + "/folder.dlc").c_str(), 0700));
  // A link, dangling here, is not a regular file, so it is not counted; the directory is not
  // counted either.
  ASSERT_EQ(0, symlink("trip.dlc", (dir.path() + "/link.dlc").c_str()));
  EXPECT_EQ(150u, CountJobFiles(dir.path()));
}

}  // namespace
}  // namespace kmard
