#include "common/file_tests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kmard {
namespace {

namespace fs = std::filesystem;

TEST(FileTests, TellEntriesApartThroughSymbolicLinks) {
  const fs::path dir = fs::path(testing::TempDir()) / ("kmard_files_" + std::to_string(getpid()));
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

}  // namespace
}  // namespace kmard
