/*
 * Tests the atomic file helpers in a fresh temporary folder per test. They cover creation refusing
 * an existing name, replacement keeping or setting permissions, failures leaving no entries, and
 * the choice between memory and disk durability. The fixture counts the folder's entries to show
 * that no temporary file remains. MemoryFolder supplies a tmpfs folder, and WatchWhile records
 * through inotify whether an edit opened the folder (to sync it) or removed a name (the
 * swapped-out old content), which is how the durability test tells the two write paths apart.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"

namespace kmard {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public testing::Test {
 protected:
  // Counts every entry of dir_, hidden ones too, so a leftover .tmp. file would raise the count
  // above what the tests expect.
  size_t EntryCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  test::TempDir temp_;
  // Declared after temp_, so it is initialised from an already made TempDir.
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
  // chmod after creation sets 0640 whatever the umask is, so the check below shows that the mode
  // came from the old file.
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
  // In a missing subfolder even the temporary file cannot be created, so nothing appears in dir_.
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
    // Each case starts without a.dlc, since the previous case leaves one behind.
    fs::remove(path);
    FilePtr reader;
    if (c.existing) {
      ASSERT_EQ(0, CreateFileWithContent(path, "old\n", c.durability));
      chmod(path.c_str(), 0640);
      // Opened before the replace; reading it afterwards shows that the old file stayed whole
      // rather than being rewritten in place.
      reader.reset(fopen(path.c_str(), "re"));
    }
    // 0604 differs from the old 0640, so the check below shows that the given mode is applied, not
    // the old one.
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
  // With umask 027, 0666 & ~027 gives 0640, the mode expected below; the old umask is restored
  // before any assertion can return.
  const mode_t previous = umask(027);
  const std::string path = (dir_ / "a.dlc").string();
  const int32_t created = CreateFileWithContent(path, "one\n", Durability::kRunTime);
  umask(previous);
  ASSERT_EQ(0, created);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

// A folder in memory (tmpfs), removed at the end of its scope; empty when the
// system has none at /dev/shm.
class MemoryFolder {
 public:
  MemoryFolder() {
    struct statfs fs;
    char pattern[] = "/dev/shm/kmard_test_XXXXXX";
    // f_type is compared as a 32-bit value, as DurabilityOfType does, since it is signed on some
    // targets.
    if (statfs("/dev/shm", &fs) == 0 && static_cast<uint32_t>(fs.f_type) == static_cast<uint32_t>(TMPFS_MAGIC) &&
        mkdtemp(pattern) != nullptr) {
      path_ = pattern;
    }
  }
  ~MemoryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What an edit did in a folder, as inotify saw it: whether the folder itself
// was opened (to be synced) and whether a name in it was removed (the old
// content, swapped out).
struct FolderEvents {
  bool folderOpened = false;
  bool nameRemoved = false;
};

FolderEvents WatchWhile(const std::string& folder, const std::function<void()>& edit) {
  FolderEvents seen;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_DELETE) < 0) {
    ADD_FAILURE() << "no inotify on " << folder;
    return seen;
  }
  edit();
  // Aligned for inotify_event, so each event can be read in place through the cast below.
  alignas(inotify_event) char buffer[4096];
  ssize_t got;
  // The descriptor is non-blocking: once the queued events are read, read fails and the loop ends
  // instead of waiting.
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each event is followed by len bytes of name, so the next event starts after both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // len 0 marks an event on the watched folder itself rather than on a name in it, which is
      // how the folder being opened for its sync is recognised.
      if ((event->mask & IN_OPEN) != 0 && (event->mask & IN_ISDIR) != 0 && event->len == 0) seen.folderOpened = true;
      if ((event->mask & IN_DELETE) != 0) seen.nameRemoved = true;
    }
  }
  close(fd);
  return seen;
}

// Edits are made durable by the file system that holds the folder, whatever
// names it: in memory the old content is swapped out (no sync), on a disk the
// file and then the folder are synced.
TEST_F(AtomicFile, DurabilityFollowsTheFileSystem) {
  MemoryFolder memory;
  if (memory.path().empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  struct Case {
    std::string folder;
    Durability durability;
  };
  std::vector<Case> cases = {{memory.path(), Durability::kRunTime},
                             {memory.path() + "/", Durability::kRunTime},
                             {dir_.string(), Durability::kPowerLoss},
                             {(dir_ / "missing").string(), Durability::kPowerLoss}};
  struct statfs run;
  // /run is added as a case only where it is tmpfs.
  if (statfs("/run", &run) == 0 && static_cast<uint32_t>(run.f_type) == static_cast<uint32_t>(TMPFS_MAGIC)) {
    cases.push_back({"/run", Durability::kRunTime});
  }
  struct statfs disk;
  ASSERT_EQ(0, statfs(dir_.c_str(), &disk));
  // If dir_ itself is in memory, the kPowerLoss expectations for it cannot hold, so the test is
  // skipped.
  if (static_cast<uint32_t>(disk.f_type) == static_cast<uint32_t>(TMPFS_MAGIC)) {
    GTEST_SKIP() << "the temporary folder " << dir_ << " is in memory: set TMPDIR to a disk folder";
  }
  for (const Case& c : cases) EXPECT_EQ(c.durability, DurabilityOfFolder(c.folder)) << c.folder;
  // Judged on an open file of the folder, the same.
  for (const std::string& folder : {memory.path(), dir_.string()}) {
    const std::string path = folder + "/judged";
    // Created with kRunTime only to get a file to open; the judgement below does not depend on how
    // it was written.
    ASSERT_EQ(0, CreateFileWithContent(path, "x\n", Durability::kRunTime));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    ASSERT_TRUE(fd >= 0 && fstat(fd, &st) == 0) << path;
    EXPECT_EQ(DurabilityOfFolder(folder), DurabilityOfOpenFile(fd, st)) << folder;
    close(fd);
    unlink(path.c_str());
  }

  for (const std::string& folder : {memory.path(), dir_.string()}) {
    const std::string path = folder + "/a.dlc";
    const Durability durability = DurabilityOfFolder(folder);
    ASSERT_EQ(0, CreateFileWithContent(path, "old\n", durability));
    const FolderEvents replaced =
        WatchWhile(folder, [&] { EXPECT_EQ(0, ReplaceFileContent(path, "new\n", durability)) << folder; });
    std::string content;
    ASSERT_EQ(0, ReadFileContent(path, content));
    EXPECT_EQ("new\n", content);
    const bool durable = durability == Durability::kPowerLoss;
    // On a disk the sync opens the folder; in memory the swap path instead unlinks the old
    // content, which shows up as a removed name.
    EXPECT_EQ(durable, replaced.folderOpened) << folder << ": the folder is synced on a disk only";
    EXPECT_EQ(!durable, replaced.nameRemoved) << folder << ": the old content is swapped out in memory only";
    const FolderEvents created =
        WatchWhile(folder, [&] { EXPECT_EQ(0, CreateFileWithContent(folder + "/b.dlc", "b\n", durability)); });
    EXPECT_EQ(durable, created.folderOpened) << folder;
    // Two entries, a.dlc and b.dlc, are expected; a leftover temporary name would make three.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(folder), {})) << folder << ": no temporary file is left";
  }
}

}  // namespace
}  // namespace kmard
