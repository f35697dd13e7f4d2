// Job starts that follow the datapool files: what the daemon kept of them from
// an earlier start is never used once a list file or folder changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;

// One way to disturb the list between starts. name also becomes the test name through the last
// argument of INSTANTIATE_TEST_SUITE_P.
struct ListChange {
  const char* name;
  // Breaks the list the job names, then puts it back as it was.
  std::function<void(const std::string&list)> change, restore;
};

// GoogleTest finds PrintTo by argument-dependent lookup and prints the parameter's name in
// messages instead of its raw bytes.
void PrintTo(const ListChange& c, std::ostream* os) { *os << c.name; }

class StartCache : public JobsOnBus, public testing::WithParamInterface<ListChange> {};

// Two start and stop rounds run on the unchanged list first. After the change a start must fail,
// and after the restore starts must succeed again, so nothing kept from before the change, or from
// the failed start, is reused.
TEST_P(StartCache, AStartAfterAChangedListSeesTheChange) {
  const ListChange& c = GetParam();
  AddJob("trip", JobFile("trip", 3));
  const std::string list = dir_ / "pools/vehicle/dyn.dpl";
  const std::string original = ReadText(list);
  // The first change replaces this text, so the test stops here if the list lacks it.
  ASSERT_NE(std::string::npos, original.find("NAME=speed")) << original;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ("OK", Activate("trip", 1)) << kmard_->LogText();
    ASSERT_EQ("OK", Activate("trip", 0));
  }
  c.change(list);
  // The same error is expected for each of the three changes.
  EXPECT_EQ("ERROR: ms32_StartDataLogger: can't read out dlc configs", Activate("trip", 1));
  c.restore(list);
  EXPECT_EQ("OK", Activate("trip", 1)) << kmard_->LogText();
  EXPECT_EQ("OK", Activate("trip", 0));
}

INSTANTIATE_TEST_SUITE_P(Changes, StartCache,
                         testing::Values(
                             // The same size and modification time, within the second of the last start.
                             ListChange{"VariableRenamedInPlace",
                                        [](const std::string& list) {
                                          std::string text = ReadText(list);
                                          // 10 is the length of "NAME=speed", so the name changes
                                          // in place and the file keeps its size.
                                          text.replace(text.find("NAME=speed"), 10, "NAME=speex");
                                          ASSERT_TRUE(test::OverwriteKeepingTimes(list, text));
                                        },
                                        [](const std::string& list) {
                                          std::string text = ReadText(list);
                                          text.replace(text.find("NAME=speex"), 10, "NAME=speed");
                                          ASSERT_TRUE(test::OverwriteKeepingTimes(list, text));
                                        }},
                             ListChange{"ListRemoved",
                                        [](const std::string& list) { fs::rename(list, list + ".away"); },
                                        [](const std::string& list) { fs::rename(list + ".away", list); }},
                             ListChange{"DatapoolFolderRenamed",
                                        [](const std::string& list) {
                                          // The parent of dyn.dpl is pools/vehicle. Renaming it
                                          // takes the folder away while the list file itself is
                                          // untouched.
                                          const fs::path pool = fs::path(list).parent_path();
                                          fs::rename(pool, pool.string() + "_away");
                                        },
                                        [](const std::string& list) {
                                          const fs::path pool = fs::path(list).parent_path();
                                          fs::rename(pool.string() + "_away", pool);
                                        }}),
                         [](const testing::TestParamInfo<ListChange>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kmard::test
