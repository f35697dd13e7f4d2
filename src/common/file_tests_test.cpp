#include "common/file_tests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/file_io.h"
#include "common/tree_removal.h"
#include "testutil/temp_dir.h"

namespace kmard {
namespace {

namespace fs = std::filesystem;

TEST(FileTests, TellEntriesApartThroughSymbolicLinks) {
  test::TempDir temp;
  Logger log;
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

  EXPECT_EQ(0, ms32_RemoveTree((dir / "sub").c_str(), log));
  EXPECT_FALSE(fs::exists(dir / "sub"));
  EXPECT_EQ(0, ms32_RemoveTree((dir / "none").c_str(), log));
  EXPECT_EQ(0, ms32_RemoveTree(dir.c_str(), log));
  EXPECT_FALSE(fs::exists(dir));
}

// Every way a writer opens its file (append and create, truncate, create new),
// against what may stand at the name: only a regular file of its own is written,
// and nothing reached through a planted name is changed.
TEST(OpenFileNoFollow, WritesOnlyARegularFileOfItsOwn) {
  test::TempDir temp;
  const fs::path dir = temp.path();
  const fs::path target = dir / "target";
  auto plant = [&](const std::string& kind) {
    const fs::path at = dir / "name";
    fs::remove_all(at);
    std::ofstream(target) << "target";
    if (kind == "file") std::ofstream(at) << "own";
    if (kind == "link") fs::create_symlink(target, at);
    if (kind == "dangling") fs::create_symlink(dir / "nowhere", at);
    if (kind == "hardlink") fs::create_hard_link(target, at);
    if (kind == "fifo") mkfifo(at.c_str(), 0600);
    if (kind == "folder") fs::create_directory(at);
    return at;
  };
  struct {
    const char* kind;
    int flags;
    int error;  // 0: opens
  } const cases[] = {
      {"file", O_WRONLY | O_APPEND | O_CREAT, 0},
      {"missing", O_WRONLY | O_APPEND | O_CREAT, 0},
      {"file", O_WRONLY | O_TRUNC, 0},
      {"missing", O_WRONLY | O_CREAT | O_EXCL, 0},
      {"link", O_WRONLY | O_APPEND | O_CREAT, ELOOP},
      {"link", O_RDWR | O_CREAT | O_TRUNC, ELOOP},
      {"dangling", O_WRONLY | O_CREAT, ELOOP},
      {"hardlink", O_WRONLY | O_TRUNC, EMLINK},
      {"hardlink", O_WRONLY | O_APPEND, EMLINK},
      {"fifo", O_WRONLY | O_CREAT, ENXIO},
      {"fifo", O_RDWR | O_CREAT | O_TRUNC, EINVAL},
      {"folder", O_WRONLY | O_CREAT, EISDIR},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.kind) + " flags " + std::to_string(c.flags);
    const fs::path at = plant(c.kind);
    errno = 0;
    UniqueFd fd(OpenFileNoFollow(at.c_str(), c.flags));
    EXPECT_EQ(c.error == 0, static_cast<bool>(fd)) << label;
    EXPECT_EQ(c.error, fd ? 0 : errno) << label;
    if (fd) {
      EXPECT_TRUE(WriteAll(fd.get(), "new")) << label;
      EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) << label;
    }
    EXPECT_EQ("target", test::ReadText(target)) << label << ": the planted name's target is untouched";
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << label << ": nothing created through a link";
  }
  // Truncation comes after the checks, and only for a regular file of its own.
  const fs::path own = plant("file");
  UniqueFd(OpenFileNoFollow(own.c_str(), O_WRONLY | O_TRUNC));
  EXPECT_EQ("", test::ReadText(own));
  EXPECT_STREQ("a symbolic link stands in its place (not followed)", FileErrorText(ELOOP));
}

TEST(OpenFileNoFollow, StreamsAndEntryKinds) {
  test::TempDir temp;
  const fs::path dir = temp.path();
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(dir / "file", dir / "link");
  FilePtr log(FopenNoFollow((dir / "log").c_str(), "a+"));
  ASSERT_TRUE(log);
  EXPECT_FALSE(FilePtr(FopenNoFollow((dir / "link").c_str(), "a+")));
  EXPECT_EQ(ELOOP, errno);
  EXPECT_TRUE(FilePtr(FopenNoFollow("/dev/null", "a+", true))) << "the log may be a character device";
  EXPECT_FALSE(FilePtr(FopenNoFollow("/dev/null", "a+")));
  struct {
    const char* name;
    EntryKind kind;
  } const kinds[] = {{"file", EntryKind::kRegular},
                     {"link", EntryKind::kLink},
                     {"none", EntryKind::kMissing},
                     {"file/x", EntryKind::kMissing},
                     {"", EntryKind::kFolder}};
  for (const auto& k : kinds) EXPECT_EQ(k.kind, EntryAt((dir / k.name).c_str())) << k.name;
}

// A copy onto the file itself (its folder reached by another name) leaves it
// whole; a copy onto another file replaces that file's content.
TEST(CopyFileNoFollow, NeverEmptiesTheSourceItself) {
  test::TempDir temp;
  const fs::path dir = temp.path();
  fs::create_directories(dir / "static");
  fs::create_directory_symlink(dir / "static", dir / "alias");
  test::WriteText(dir / "static/a.dlc", "[JOBOPTIONS]\nACTIVE=0\n");
  test::WriteText(dir / "b.dlc", "a longer old content\n");
  EXPECT_TRUE(CopyFileNoFollow(dir / "static/a.dlc", dir / "alias/a.dlc"));
  EXPECT_EQ("[JOBOPTIONS]\nACTIVE=0\n", test::ReadText(dir / "static/a.dlc"));
  EXPECT_TRUE(CopyFileNoFollow(dir / "static/a.dlc", dir / "b.dlc"));
  EXPECT_EQ("[JOBOPTIONS]\nACTIVE=0\n", test::ReadText(dir / "b.dlc"));
}

// A folder is copied with everything in it into folders made where missing;
// a link in the place of a target folder is not written through.
TEST(CopyTreeNoFollow, CopiesFoldersAndNeverWritesThroughALink) {
  test::TempDir temp;
  const fs::path dir = temp.path();
  fs::create_directories(dir / "static/sub/deeper");
  fs::create_directories(dir / "work/sub");
  test::WriteText(dir / "static/sub/deeper/a.dlc", "a\n");
  test::WriteText(dir / "static/sub/b.dlc", "b\n");
  test::WriteText(dir / "work/sub/b.dlc", "an older b\n");
  EXPECT_TRUE(CopyTreeNoFollow(dir / "static/sub", dir / "work/sub"));
  EXPECT_EQ("a\n", test::ReadText(dir / "work/sub/deeper/a.dlc"));
  EXPECT_EQ("b\n", test::ReadText(dir / "work/sub/b.dlc"));

  fs::create_directories(dir / "victim");
  fs::create_directory_symlink(dir / "victim", dir / "linked");
  EXPECT_FALSE(CopyTreeNoFollow(dir / "static/sub", dir / "linked"));
  EXPECT_TRUE(fs::is_empty(dir / "victim"));
  EXPECT_FALSE(CopyTreeNoFollow(dir / "static/missing", dir / "work/missing"));
  EXPECT_FALSE(fs::exists(dir / "work/missing"));
}

TEST(MakeFolders, MakesEveryMissingFolderOnTheWay) {
  test::TempDir temp;
  const fs::path dir = temp.path();
  EXPECT_TRUE(MakeFolders(dir / "a//b/c/"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(MakeFolders(dir / "a/b"));
  test::WriteText(dir / "file", "x");
  EXPECT_FALSE(MakeFolders(dir / "file"));
  EXPECT_FALSE(MakeFolders(dir / "file/below"));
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
  Logger log_;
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
    EXPECT_EQ(-10, RemoveTree(path, log_)) << path;
  }
  EXPECT_TRUE(here.Alive());
  EXPECT_TRUE(outside.Alive());
  EXPECT_TRUE(fs::exists("work"));
  EXPECT_EQ(0, RemoveTree("./work/", log_));
  EXPECT_FALSE(fs::exists("work"));
}

TEST_F(TreeRemoval, RemovesLinksAsLinksAtTheTopAndInside) {
  Canary outside(root_ / "outside");
  const fs::path work = root_ / "work";
  fs::create_directories(work / "sub");
  std::ofstream(work / "sub" / "file") << "x";
  fs::create_directory_symlink(outside.folder, work / "sub" / "inner-link");
  fs::create_directory_symlink(outside.folder, root_ / "top-link");
  EXPECT_EQ(0, RemoveTree((root_ / "top-link").string() + "/", log_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "top-link")));
  EXPECT_EQ(0, RemoveTree(work.string(), log_));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(outside.Alive());
  EXPECT_EQ(0, RemoveTree((root_ / "never-there").string(), log_));
}

// A planted link at each level of a working folder's path, with the target
// holding a folder of the same name: only a link root owns in a folder only
// root can write is followed on the way (as /var/run -> /run); the folder itself
// or a file inside as a link is removed as a link. Nothing outside is touched.
TEST_F(TreeRemoval, LinksOnTheWayAreFollowedOnlyWhenOnlyRootCouldHavePlacedThem) {
  const bool root = geteuid() == 0;
  if (!root) GTEST_SKIP() << "plants links of another owner";
  Canary outside(root_ / "outside" / "DLC");
  fs::create_directories(root_ / "shared");
  fs::permissions(root_ / "shared", fs::perms::all | fs::perms::sticky_bit);  // like /tmp
  fs::create_directories(root_ / "private");
  fs::permissions(root_ / "private", fs::perms(0755));
  fs::create_directory_symlink(root_ / "outside", root_ / "shared" / "x");
  fs::create_directory_symlink(root_ / "outside", root_ / "private" / "foreign");
  ASSERT_EQ(0, lchown((root_ / "private" / "foreign").c_str(), 65534, 65534));
  fs::create_directory_symlink("../outside", root_ / "private" / "own");
  fs::create_directory_symlink(root_ / "outside" / "DLC", root_ / "shared" / "DLC");
  fs::create_directories(root_ / "work" / "DLC");
  fs::create_symlink(outside.folder / "canary", root_ / "work" / "DLC" / "file");
  struct {
    const char* path;
    int32_t status;
    bool targetRemoved;
  } const cases[] = {
      {"shared/x/DLC", -10, false},         // the parent: a link in a folder others can write
      {"private/foreign/DLC", -10, false},  // the parent: a link root does not own
      {"shared/DLC", 0, false},             // the folder itself: removed as a link
      {"work/DLC", 0, false},               // a file inside: removed as a link
      {"private/own/DLC", 0, root},         // root's link in root's folder (relative, with ".."): followed
  };
  for (const auto& c : cases) {
    const std::string path = (root_ / c.path).string();
    if (c.status == -10) {
      EXPECT_NE(nullptr, TreeRemovalRefusal(path)) << c.path;
    }
    EXPECT_EQ(c.status, RemoveTree(path, log_)) << c.path;
    EXPECT_NE(c.targetRemoved, outside.Alive()) << c.path;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "shared" / "DLC")));
  EXPECT_FALSE(fs::exists(root_ / "work" / "DLC"));
}

// What a removal keeps, named by paths that may be spelled otherwise (a link):
// whole entries with the folders on their way, and entries by name prefix.
TEST_F(TreeRemoval, KeepsWhatItIsToldToKeep) {
  const fs::path work = root_ / "work";
  Canary log(work / "log");
  Canary stat(work / "deep" / "static");
  fs::create_directories(work / "sub" / "inner");
  std::ofstream(work / "job.dlc") << "x";
  std::ofstream(work / ".job.42") << "42 1 job";
  std::ofstream(work / "kmard.log") << "log";
  std::ofstream(work / "kmard.log.1") << "log";
  fs::create_directory_symlink(work / "deep" / "static", root_ / "static-link");
  KeptInTree kept;
  kept.whole = {(work / "log").string(), (root_ / "static-link").string(), (root_ / "elsewhere").string()};
  kept.names = {{work.string(), ".job."}, {work.string() + "/", "kmard.log"}};
  EXPECT_EQ(0, RemoveTree(work.string(), log_, kept));
  EXPECT_TRUE(log.Alive());
  EXPECT_TRUE(stat.Alive());
  for (const char* name : {".job.42", "kmard.log", "kmard.log.1"}) EXPECT_TRUE(fs::exists(work / name)) << name;
  for (const char* name : {"job.dlc", "sub"}) EXPECT_FALSE(fs::exists(work / name)) << name;
  EXPECT_EQ(0, RemoveTree(work.string(), log_));
  EXPECT_FALSE(fs::exists(work));
}

}  // namespace
}  // namespace kmard
