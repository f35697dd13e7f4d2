#include "jobprocess/clean_close.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "common/atomic_file.h"
#include "common/file_io.h"
#include "common/working_folder.h"

namespace kmard {
namespace {

FileState StateOf(const struct stat& st) {
  FileState state;
  state.device = static_cast<uint64_t>(st.st_dev);
  state.inode = static_cast<uint64_t>(st.st_ino);
  state.size = static_cast<uint64_t>(st.st_size);
  state.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return state;
}

// A record: "<device> <inode> <size> <modified ns>\n<path>\n".
std::string RecordText(const std::string& path, const FileState& state) {
  char line[128];
  snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 "\n", state.device, state.inode,
           state.size, state.modifiedNs);
  return line + path + "\n";
}

// A folder on tmpfs or ramfs is gone after a power cut, and its records with it.
bool IsRunTime(const std::string& folder) {
  struct statfs fs;
  if (statfs(folder.c_str(), &fs) != 0) return false;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

}  // namespace

bool FileStateAt(const std::string& path, FileState& state) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  state = StateOf(st);
  return true;
}

void CleanClose::SetWorkingFolder(const std::string& workingFolder) {
  working_ = workingFolder;
  folder_ = workingFolder.empty() ? std::string() : RecordsFolderOf(workingFolder) + "/" + kCleanCloseFolder;
}

std::string CleanClose::RecordPath(const std::string& path) const {
  uint64_t hash = 14695981039346656037u;  // FNV-1a of the DLF path
  for (char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  char name[24];
  snprintf(name, sizeof name, "%016" PRIx64, hash);
  return folder_ + "/" + name;
}

void CleanClose::Closed(const std::string& path) {
  have_ = FileStateAt(path, closed_);
  closedPath_ = path;
}

void CleanClose::Record(const std::string& path) {
  FileState now;
  if (folder_.empty() || !have_ || closedPath_ != path || !FileStateAt(path, now) || !(now == closed_)) return;
  if (!MakeRecordsFolder(working_)) return;
  mkdir(folder_.c_str(), 0755);
  const bool runTime = IsRunTime(folder_);
  if (!runTime) {
    const UniqueFd file(OpenFileNoFollow(path.c_str(), O_RDONLY));
    if (!file || fdatasync(file.get()) != 0) return;
  }
  ReplaceFileContent(RecordPath(path), RecordText(path, closed_),
                     runTime ? Durability::kRunTime : Durability::kPowerLoss);
}

bool CleanClose::Take(const std::string& path) {
  FileState now;
  const bool exists = FileStateAt(path, now);
  bool clean = exists && have_ && closedPath_ == path && now == closed_;
  have_ = false;
  if (folder_.empty()) return clean;
  const std::string record = RecordPath(path);
  std::string text;
  if (ReadFileContent(record, text) == 0) {
    clean = clean || (exists && text == RecordText(path, now));
    unlink(record.c_str());
  }
  return clean;
}

}  // namespace kmard
