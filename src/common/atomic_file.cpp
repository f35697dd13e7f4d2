#include "common/atomic_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/status.h"

namespace kmard {
namespace {

// The folder part of target, with its slash.
std::string FolderOf(const std::string& target) {
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// Makes the names in the folder of target (its entries) survive a power loss.
// A file system that cannot sync a folder (EINVAL) has nothing to make durable.
bool SyncFolderOf(const std::string& target) {
  const std::string folder = FolderOf(target);
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return synced;
}

// Six letters or digits for a temporary name, different at every call of a
// process and between processes: no system call, unlike the C library's. The
// attempt of the caller's retry makes a name taken in the same nanosecond differ.
std::string TempSuffix(uint32_t attempt) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // A stack address differs between unrelated processes; the clock between the
  // daemon and the job processes it forked.
  const int onStack = 0;
  uint64_t seed = (static_cast<uint64_t>(now.tv_nsec) << 20) ^
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&onStack)) ^ static_cast<uint64_t>(now.tv_sec) ^
                  (static_cast<uint64_t>(attempt + 1) * 0x9E3779B97F4A7C15u);
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(6, 'x');
  for (char& c : suffix) {
    c = kDigits[seed % 62];
    seed = seed / 62 ^ (seed << 29);
  }
  return suffix;
}

// Owns a temporary file until it is handed to its final name. A short hidden
// name in the target's folder: the rename stays on one file system, and a
// target whose name is close to the file-name limit still gets one. The file
// is created with createMode less the process's umask.
class TempFile {
 public:
  TempFile(const std::string& target, mode_t createMode) {
    const std::string folder = FolderOf(target);
    for (uint32_t attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      path_ = folder + ".tmp." + TempSuffix(attempt);
      fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    created_ = fd_ >= 0;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (created_ && !kept_) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return created_; }
  const std::string& path() const { return path_; }

  // Writes content; exactMode, when given, becomes the file's permissions as they are.
  bool Write(const std::string& content, const mode_t* exactMode, Durability durability) {
    if (!WriteAll(fd_, content) || (exactMode != nullptr && fchmod(fd_, *exactMode) != 0)) return false;
    if (durability != Durability::kRunTime && fsync(fd_) != 0) return false;
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace

namespace {

Durability DurabilityOfType(const struct statfs& fs) {
  // f_type is a signed word on some targets: compared as the 32-bit magic.
  const uint32_t type = static_cast<uint32_t>(fs.f_type);
  return type == static_cast<uint32_t>(TMPFS_MAGIC) || type == static_cast<uint32_t>(RAMFS_MAGIC)
             ? Durability::kRunTime
             : Durability::kPowerLoss;
}

}  // namespace

Durability DurabilityOfFolder(const std::string& folder) {
  struct statfs fs;
  if (statfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) return Durability::kPowerLoss;
  return DurabilityOfType(fs);
}

Durability DurabilityOfOpenFile(int fd, const struct stat& st) {
  if (major(st.st_dev) != 0) return Durability::kPowerLoss;
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return Durability::kPowerLoss;
  return DurabilityOfType(fs);
}

bool MoveIntoPlace(const std::string& from, const std::string& to, Durability durability) {
  if (durability == Durability::kRunTime) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
      unlink(from.c_str());  // the old content; a crash before this leaves only a hidden temporary file
      return true;
    }
    // ENOENT: nothing to swap with; EINVAL, ENOSYS: no swap on this file system.
  }
  if (rename(from.c_str(), to.c_str()) != 0) return false;
  return durability == Durability::kRunTime || SyncFolderOf(to);
}

namespace {

mode_t DefaultFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int32_t ReplaceFileContent(const std::string& path, const std::string& content, Durability durability) {
  // The permissions of the file itself: a link in its place is replaced, not copied.
  struct stat st;
  const mode_t mode = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : DefaultFileMode();
  return ReplaceFileContentWithMode(path, content, mode, durability);
}

int32_t ReplaceFileContentWithMode(const std::string& path, const std::string& content, mode_t mode,
                                   Durability durability) {
  TempFile tmp(path, 0600);
  const mode_t exact = mode & 07777;
  if (!tmp.ok() || !tmp.Write(content, &exact, durability)) return kStatusFileError;
  if (!MoveIntoPlace(tmp.path(), path, durability)) return kStatusFileError;
  tmp.Keep();
  return kStatusOk;
}

int32_t CreateFileWithContent(const std::string& path, const std::string& content, Durability durability) {
  // Created with the permissions a new file gets: the umask applies as it would.
  TempFile tmp(path, 0666);
  if (!tmp.ok() || !tmp.Write(content, nullptr, durability)) return kStatusFileError;
  // link() refuses an existing name atomically; the temporary name then goes away.
  if (link(tmp.path().c_str(), path.c_str()) != 0) {
    if (errno != EPERM && errno != EOPNOTSUPP) return kStatusFileError;
    // A file system without hard links (FAT): create exclusively and write in place.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, DefaultFileMode());
    if (fd < 0) return kStatusFileError;
    const bool written = WriteAll(fd, content) && (durability == Durability::kRunTime || fsync(fd) == 0);
    if (close(fd) != 0 || !written) {
      unlink(path.c_str());
      return kStatusFileError;
    }
  }
  if (durability == Durability::kRunTime) return kStatusOk;
  // The folder is synced without the temporary name in it.
  unlink(tmp.path().c_str());
  tmp.Keep();
  if (!SyncFolderOf(path)) {
    unlink(path.c_str());
    return kStatusFileError;
  }
  return kStatusOk;
}

int32_t ReadFileContent(const std::string& path, std::string& content) {
  FilePtr file(fopen(path.c_str(), "re"));
  if (!file) return kStatusFileError;
  return ReadAll(file.get(), content) ? kStatusOk : kStatusFileError;
}

}  // namespace kmard
