#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testutil/temp_dir.h"

namespace kmard {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public testing::Test {
 protected:
  size_t EntryCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  test::TempDir temp_;
  fs::path dir_{temp_.path()};
};

TEST_F(AtomicFile, CreateWritesANewFileAndRefusesAnExistingOne) {
  std::string path = (dir_ / "a.dlc").string();
  ASSERT_EQ(0, CreateFileWithContent(path, "one\n"));
  EXPECT_EQ(-7, CreateFileWithContent(path, "two\n"));
  std::string content;
  ASSERT_EQ(0, ReadFileContent(path, content));
  EXPECT_EQ("one\n", content);
  EXPECT_EQ(1u, EntryCount()) << "no temporary file may be left";
}

TEST_F(AtomicFile, ReplaceKeepsPermissionsAndLeavesNoTemporaryFile) {
  std::string path = (dir_ / "a.dlc").string();
  ASSERT_EQ(0, CreateFileWithContent(path, "old\n"));
  chmod(path.c_str(), 0640);
  ASSERT_EQ(0, ReplaceFileContent(path, "new\n"));
  std::string content;
  ASSERT_EQ(0, ReadFileContent(path, content));
  EXPECT_EQ("new\n", content);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(1u, EntryCount());
}

TEST_F(AtomicFile, FailureInAMissingFolderLeavesNothing) {
  EXPECT_EQ(-7, ReplaceFileContent((dir_ / "no" / "a").string(), "x"));
  EXPECT_EQ(-7, CreateFileWithContent((dir_ / "no" / "a").string(), "x"));
  std::string content;
  EXPECT_EQ(-7, ReadFileContent((dir_ / "missing").string(), content));
  EXPECT_EQ(0u, EntryCount());
}

// A replacement puts a whole new file in place, in the run-time folder (where
// an existing file is swapped) as elsewhere: the old file stays whole for a
// reader that has it open, its permissions carry over, nothing else is left.
TEST_F(AtomicFile, ReplaceSwapsWholeFilesInEitherFolder) {
  struct Case {
    Durability durability;
    bool existing;
  };
  const Case cases[] = {{Durability::kRunTime, true},
                        {Durability::kRunTime, false},
                        {Durability::kPowerLoss, true},
                        {Durability::kPowerLoss, false}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.durability == Durability::kRunTime ? "run-time" : "power-loss") +
                             (c.existing ? ", existing" : ", new");
    const std::string path = (dir_ / "a.dlc").string();
    fs::remove(path);
    FilePtr reader;
    if (c.existing) {
      ASSERT_EQ(0, CreateFileWithContent(path, "old\n", c.durability));
      chmod(path.c_str(), 0640);
      reader.reset(fopen(path.c_str(), "re"));
    }
    ASSERT_EQ(0, ReplaceFileContentWithMode(path, "new content\n", 0604, c.durability)) << what;
    std::string content;
    ASSERT_EQ(0, ReadFileContent(path, content));
    EXPECT_EQ("new content\n", content) << what;
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0604u, st.st_mode & 07777) << what;
    EXPECT_EQ(1u, EntryCount()) << what;
    if (reader) {
      char old[16] = "";
      EXPECT_NE(nullptr, fgets(old, sizeof old, reader.get()));
      EXPECT_STREQ("old\n", old) << what;
    }
  }
}

TEST_F(AtomicFile, CreateGivesTheModeANewFileGets) {
  const mode_t previous = umask(027);
  const std::string path = (dir_ / "a.dlc").string();
  const int32_t created = CreateFileWithContent(path, "one\n", Durability::kRunTime);
  umask(previous);
  ASSERT_EQ(0, created);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

}  // namespace
}  // namespace kmard
