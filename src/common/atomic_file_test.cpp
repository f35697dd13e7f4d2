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

}  // namespace
}  // namespace kmard
