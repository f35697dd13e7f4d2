#include "common/file_tests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/tree_removal.h"
#include "testutil/temp_dir.h"

namespace kmard {
namespace {

namespace fs = std::filesystem;

TEST(FileTests, TellEntriesApartThroughSymbolicLinks) {
  test::TempDir temp;
  const fs::path dir = temp.path();
  fs::create_directories(dir / "sub" / "deeper");
  std::ofstream(dir / "file") << "x";
  std::ofstream(dir / "sub" / "deeper" / "f") << "x";
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");

  struct {
    const char* name;
    int32_t exists, file, folder;
  } const cases[] = {{"file", 1, 1, 0}, {"link", 1, 1, 0}, {"sub", 1, 0, 1}, {"dangling", 0, 0, 0}, {"none", 0, 0, 0}};
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    EXPECT_EQ(c.exists, ms32_PathExists(path.c_str())) << c.name;
    EXPECT_EQ(c.file, ms32_IsFile(path.c_str())) << c.name;
    EXPECT_EQ(c.folder, ms32_IsDir(path.c_str())) << c.name;
  }

  EXPECT_EQ(0, ms32_RemoveTree((dir / "sub").c_str()));
  EXPECT_FALSE(fs::exists(dir / "sub"));
  EXPECT_EQ(0, ms32_RemoveTree((dir / "none").c_str()));
  EXPECT_EQ(0, ms32_RemoveTree(dir.c_str()));
  EXPECT_FALSE(fs::exists(dir));
}

// A folder with a canary file, for the cases where nothing may be removed.
struct Canary {
  fs::path folder;
  explicit Canary(const fs::path& where) : folder(where) {
    fs::create_directories(folder);
    std::ofstream(folder / "canary") << "alive";
  }
  bool Alive() const { return fs::exists(folder / "canary"); }
};

class TreeRemoval : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "cwd" / "here");
    previous_ = fs::current_path();
    fs::current_path(root_ / "cwd" / "here");
  }
  void TearDown() override { fs::current_path(previous_); }
  test::TempDir temp_;
  fs::path root_{temp_.path()};
  fs::path previous_;
};

TEST_F(TreeRemoval, RefusesTheRootTheCurrentFolderItsParentsAndDotDot) {
  Canary here(root_ / "cwd" / "here");
  Canary outside(root_ / "outside");
  fs::create_directories(root_ / "cwd" / "here" / "work");
  const std::string cases[] = {"/",
                               "",
                               ".",
                               "./",
                               "..",
                               "../..",
                               "work/../..",
                               "work/../../../outside",
                               (root_ / "cwd" / "here").string(),
                               (root_ / "cwd").string() + "/",
                               (root_ / "cwd" / "here" / "work" / "..").string(),
                               "/usr",
                               "/tmp/",
                               "/var/run"};
  for (const std::string& path : cases) {
    EXPECT_NE(nullptr, TreeRemovalRefusal(path)) << path;
    EXPECT_EQ(-10, RemoveTree(path)) << path;
  }
  EXPECT_TRUE(here.Alive());
  EXPECT_TRUE(outside.Alive());
  EXPECT_TRUE(fs::exists("work"));
  EXPECT_EQ(0, RemoveTree("./work/"));
  EXPECT_FALSE(fs::exists("work"));
}

TEST_F(TreeRemoval, RemovesLinksAsLinksAtTheTopAndInside) {
  Canary outside(root_ / "outside");
  const fs::path work = root_ / "work";
  fs::create_directories(work / "sub");
  std::ofstream(work / "sub" / "file") << "x";
  fs::create_directory_symlink(outside.folder, work / "sub" / "inner-link");
  fs::create_directory_symlink(outside.folder, root_ / "top-link");
  EXPECT_EQ(0, RemoveTree((root_ / "top-link").string() + "/"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "top-link")));
  EXPECT_EQ(0, RemoveTree(work.string()));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(outside.Alive());
  EXPECT_EQ(0, RemoveTree((root_ / "never-there").string()));
}

}  // namespace
}  // namespace kmard
