#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/status.h"

namespace kmard {
namespace {

// A short hidden name in the target's folder: the rename stays on one file
// system, and a target whose name is close to the file-name limit still gets one.
std::string TempPatternFor(const std::string& target) {
  const size_t slash = target.rfind('/');
  return (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".tmp.XXXXXX";
}

// Owns a temporary file until it is handed to its final name.
class TempFile {
 public:
  explicit TempFile(const std::string& target) : path_(TempPatternFor(target)) {
    std::vector<char> name(path_.begin(), path_.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    created_ = fd_ >= 0;
    if (created_) path_.assign(name.data());
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (created_ && !kept_) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return created_; }
  const std::string& path() const { return path_; }

  bool Write(const std::string& content, mode_t mode, Durability durability) {
    if (!WriteAll(fd_, content) || fchmod(fd_, mode) != 0) return false;
    if (durability == Durability::kPowerLoss && fsync(fd_) != 0) return false;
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
  TempFile tmp(path);
  if (!tmp.ok() || !tmp.Write(content, mode & 07777, durability)) return kStatusFileError;
  if (rename(tmp.path().c_str(), path.c_str()) != 0) return kStatusFileError;
  tmp.Keep();
  return kStatusOk;
}

int32_t CreateFileWithContent(const std::string& path, const std::string& content, Durability durability) {
  TempFile tmp(path);
  if (!tmp.ok() || !tmp.Write(content, DefaultFileMode(), durability)) return kStatusFileError;
  // link() refuses an existing name atomically; the temporary name then goes away.
  if (link(tmp.path().c_str(), path.c_str()) == 0) return kStatusOk;
  if (errno != EPERM && errno != EOPNOTSUPP) return kStatusFileError;
  // A file system without hard links (FAT): create exclusively and write in place.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, DefaultFileMode());
  if (fd < 0) return kStatusFileError;
  const bool written = WriteAll(fd, content) && (durability == Durability::kRunTime || fsync(fd) == 0);
  if (close(fd) != 0 || !written) {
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
