#include "jobconfig/dlc_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/atomic_file.h"
#include "common/config_lookup.h"
#include "common/daemon_config.h"
#include "common/file_io.h"
#include "common/file_tests.h"
#include "common/logger.h"
#include "common/status.h"
#include "jobconfig/dlc_path.h"
#include "jobconfig/dlc_schema.h"

namespace kmard {

const BlockKind kSampleConditionBlock{dlc::kSampleConditions.header, dlc::kSampleConditions.countKey,
                                      dlc::kMasterSaveConditions.section,
                                      "Error data logger configuration doesn't exist", "can't set variable to log"};
const BlockKind kMasterSaveConditionBlock{dlc::kMasterSaveConditions.header, dlc::kMasterSaveConditions.countKey,
                                          dlc::kSaveConditions.section, "Can't open dlc file",
                                          "can't set master save condition"};
const BlockKind kSaveConditionBlock{dlc::kSaveConditions.header, dlc::kSaveConditions.countKey, nullptr,
                                    "Error data logger configuration doesn't exist", nullptr};

namespace {

// Job files are read through a line buffer of this size.
constexpr uint32_t kValueBufferSize = 1024;

DlcResult Result(DlcStatus status) {
  DlcResult result;
  result.status = status;
  return result;
}

// A job file is never read or edited through a symbolic link in its place: the
// edit would copy the link's target into the working folder.
void LogJobFileLink(const std::string& path, Logger& log) {
  log.Error("job file %s: %s", path.c_str(), FileErrorText(ELOOP));
}

// The whole job file, read once: opened as the edit guard asks (mode), with no
// stat before the open; its kind and permissions come from the open descriptor.
// kNoFile when it is missing or not a regular file (a FIFO does not block the
// open), kCannotOpen when it does not open or read. A durability of kOfFile is
// judged on the open file.
DlcResult ReadJobFile(const std::string& path, DlcOpenMode mode, std::string& content, mode_t& fileMode,
                      Durability& durability, Logger& log) {
  const bool append = mode == DlcOpenMode::kReadAppend;
  const int fd = open(path.c_str(), (append ? O_RDWR | O_APPEND : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) LogJobFileLink(path, log);
    return Result(errno == ENOENT || errno == ENOTDIR || errno == EISDIR ? DlcStatus::kNoFile : DlcStatus::kCannotOpen);
  }
  struct stat st;
  DlcStatus status = DlcStatus::kOk;
  if (fstat(fd, &st) != 0) {
    status = DlcStatus::kCannotOpen;
  } else if (!S_ISREG(st.st_mode)) {
    status = DlcStatus::kNoFile;
  } else {
    fileMode = st.st_mode & 07777;
    if (durability == Durability::kOfFile) durability = DurabilityOfOpenFile(fd, st);
    // Sized from the descriptor: one read for the whole file.
    content.resize(static_cast<size_t>(st.st_size));
    size_t used = 0;
    while (used < content.size()) {
      const ssize_t n = read(fd, &content[used], content.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      used += static_cast<size_t>(n);
    }
    content.resize(used);
  }
  close(fd);
  return Result(status);
}

// The edit guard's remaining steps on a file already read (see CheckJobInactive).
DlcResult CheckContentInactive(std::string& content, const char* countKey = nullptr, int32_t* count = nullptr) {
  if (content.empty()) return Result(DlcStatus::kCorrupted);
  DlcFilePtr text(fmemopen(&content[0], content.size(), "r"));
  if (!text) return Result(DlcStatus::kCannotOpen);
  return CheckJobInactive(text.get(), countKey, count);
}

// The backup file of an insertion: opened (and truncated) before the guard runs,
// filled with the new content and renamed over the job file; removed on every
// other way out, so that no stale copy stays behind.
class BackupFile {
 public:
  explicit BackupFile(std::string path) : path_(std::move(path)) {
    // Usually there is none: one exclusive creation. A stale one is emptied
    // only when it is a file of its own: never through a planted link.
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno == EEXIST) fd_ = OpenFileNoFollow(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  }
  ~BackupFile() {
    if (fd_ >= 0) {
      close(fd_);
      unlink(path_.c_str());
    }
  }
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;

  bool ok() const { return fd_ >= 0; }

  bool ReplaceWith(const std::string& content, const std::string& target, Durability durability) {
    if (!WriteAll(fd_, content)) return false;
    if (durability != Durability::kRunTime && fsync(fd_) != 0) return false;
    int fd = fd_;
    fd_ = -1;
    bool done = close(fd) == 0 && MoveIntoPlace(path_, target, durability);
    if (!done) unlink(path_.c_str());
    return done;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

int32_t ReadNumber(FILE* file, const char* key, int32_t* value) {
  char text[kValueBufferSize];
  if (ms32_GetConfigValue(file, key, text, sizeof text) != kStatusOk) return kStatusFailure;
  *value = ParseDecimal(text);
  return kStatusOk;
}

int32_t Next(int32_t count) { return static_cast<int32_t>(static_cast<uint32_t>(count) + 1u); }

DlcResult InsertBlock(Logger& log, const std::string& path, const BlockKind& kind,
                      const std::vector<std::string>& keyLines, Durability durability) {
  std::string content;
  mode_t fileMode = 0;
  DlcResult result = ReadJobFile(path, DlcOpenMode::kRead, content, fileMode, durability, log);
  if (!result.ok()) return result;
  BackupFile backup(DlcBackupPathOf(path));
  if (!backup.ok()) return Result(DlcStatus::kCannotOpenBackup);
  int32_t count = 0;
  result = CheckContentInactive(content, kind.countKey, &count);
  if (!result.ok()) return result;
  result.number = Next(count);
  std::string inserted;
  if (!InsertBeforeAnchor(content, kind.anchor, BlockText(kind.header, result.number, keyLines), &inserted)) {
    return Result(DlcStatus::kNoAnchor);
  }
  if (!backup.ReplaceWith(ReplaceKeyLines(inserted, kind.countKey, result.number), path, durability)) {
    return Result(DlcStatus::kWriteFailed);
  }
  return result;
}

DlcResult AppendBlock(Logger& log, const std::string& path, const BlockKind& kind,
                      const std::vector<std::string>& keyLines, Durability durability) {
  std::string content;
  mode_t fileMode = 0;
  DlcResult result = ReadJobFile(path, DlcOpenMode::kReadAppend, content, fileMode, durability, log);
  if (!result.ok()) return result;
  int32_t count = 0;
  result = CheckContentInactive(content, kind.countKey, &count);
  if (!result.ok()) return result;
  result.number = Next(count);
  std::string appended = AppendAtEnd(content, BlockText(kind.header, result.number, keyLines));
  if (ReplaceFileContentWithMode(path, ReplaceKeyLines(appended, kind.countKey, result.number), fileMode, durability) !=
      kStatusOk) {
    return Result(DlcStatus::kWriteFailed);
  }
  return result;
}

}  // namespace

DlcResult OpenJobFile(const std::string& path, DlcOpenMode mode, DlcFilePtr& file, Logger& log) {
  if (ms32_IsFile(path.c_str()) != 1) return Result(DlcStatus::kNoFile);
  // Read and append access as "a+" asks for it, without creating a file that
  // vanished since the test above.
  const bool append = mode == DlcOpenMode::kReadAppend;
  int fd = open(path.c_str(), (append ? O_RDWR | O_APPEND : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) LogJobFileLink(path, log);
    return Result(DlcStatus::kCannotOpen);
  }
  file.reset(fdopen(fd, append ? "a+" : "r"));
  if (!file) {
    close(fd);
    return Result(DlcStatus::kCannotOpen);
  }
  return Result(DlcStatus::kOk);
}

DlcResult CheckJobInactive(FILE* file, const char* countKey, int32_t* count) {
  DlcResult result;
  if (ReadNumber(file, dlc::kActive, &result.active) != kStatusOk) return Result(DlcStatus::kCorrupted);
  if (result.active != 0) {
    result.status = DlcStatus::kActive;
    return result;
  }
  if (countKey != nullptr) {
    int32_t value = 0;
    if (ReadNumber(file, countKey, &value) != kStatusOk) return Result(DlcStatus::kCorrupted);
    if (count != nullptr) *count = value;
  }
  return result;
}

DlcResult CreateJobFile(const std::string& folder, const JobOptions& options, Durability durability) {
  const std::string path = DlcPathOf(folder, options.name);
  // No test before: the creation refuses an existing name by itself, and a
  // missing folder shows as a failed creation, made and tried once more.
  const std::string text = NewJobFileText(options);
  int32_t created = CreateFileWithContent(path, text, durability);
  if (created != kStatusOk && ms32_PathExists(path.c_str()) != 1 && ms32_IsDir(folder.c_str()) != 1) {
    MakeFolders(folder);  // a folder that cannot be made shows in the write below
    created = CreateFileWithContent(path, text, durability);
  }
  if (created != kStatusOk) {
    return Result(ms32_PathExists(path.c_str()) == 1 ? DlcStatus::kExists : DlcStatus::kWriteFailed);
  }
  return Result(DlcStatus::kOk);
}

DlcResult SetJobOption(Logger& log, const std::string& folder, const std::string& jobName, const char* key,
                       int32_t value, Durability durability) {
  const std::string path = DlcPathOf(folder, jobName);
  std::string content;
  mode_t fileMode = 0;
  DlcResult result = ReadJobFile(path, DlcOpenMode::kReadAppend, content, fileMode, durability, log);
  if (!result.ok()) return result;
  result = CheckContentInactive(content);
  if (!result.ok()) return result;
  std::string replaced = ReplaceKeyLines(content, key, value);
  if (replaced != content && ReplaceFileContentWithMode(path, replaced, fileMode, durability) != kStatusOk) {
    return Result(DlcStatus::kWriteFailed);
  }
  return result;
}

int32_t SetActiveFlag(Logger& log, const std::string& folder, const std::string& jobName, int32_t value,
                      Durability durability) {
  const std::string path = DlcPathOf(folder, jobName);
  std::string content;
  mode_t fileMode = 0;
  if (!ReadJobFile(path, DlcOpenMode::kRead, content, fileMode, durability, log).ok()) return kStatusFileError;
  std::string replaced = ReplaceKeyLines(content, dlc::kActive, value);
  if (replaced == content) return kStatusOk;
  return ReplaceFileContentWithMode(path, replaced, fileMode, durability);
}

DlcResult AddConditionBlock(Logger& log, const std::string& folder, const std::string& jobName, const BlockKind& kind,
                            const std::vector<std::string>& keyLines, Durability durability) {
  const std::string path = DlcPathOf(folder, jobName);
  return kind.anchor != nullptr ? InsertBlock(log, path, kind, keyLines, durability)
                                : AppendBlock(log, path, kind, keyLines, durability);
}

DlcFailure DescribeFailure(const DlcResult& result, const BlockKind* kind) {
  constexpr const char* kMissing = "Error data logger configuration doesn't exist";
  switch (result.status) {
    case DlcStatus::kOk:
      return {"", false};
    case DlcStatus::kExists:
      return {"Error data logger configuration already exist"};
    case DlcStatus::kNoFile:
      return {kMissing};
    case DlcStatus::kCannotOpen:
      return {kind != nullptr ? kind->openFailure : kMissing};
    case DlcStatus::kCannotOpenBackup:
      return {"Can't open dlc backup file"};
    case DlcStatus::kCorrupted:
      return {"Corrupted DLC file found"};
    case DlcStatus::kActive:
      return {"Logger already initialized:" + std::to_string(result.active) + " "};
    case DlcStatus::kNoAnchor:
    case DlcStatus::kWriteFailed:
      // An insertion that cannot put its block in place is only answered.
      if (kind != nullptr && kind->placementFailure != nullptr) return {kind->placementFailure, false};
      return {"Can't write dlc file"};
  }
  return {"Can't write dlc file"};
}

}  // namespace kmard
