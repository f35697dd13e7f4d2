#include "jobconfig/dlc_edit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "common/config_lookup.h"
#include "common/file_tests.h"
#include "common/status.h"
#include "jobconfig/dlc_path.h"

namespace kmard {

const BlockKind kSampleConditionBlock{"[SAMPLECONDITION", "NUMCONDITIONS", "[MASTERSAVECONDITIONS]",
                                      "Error data logger configuration doesn't exist", "can't set variable to log"};
const BlockKind kMasterSaveConditionBlock{"[MASTERSAVECONDITION", "NUMMASTERSAVECONDITIONS", "[SAVECONDITIONS]",
                                          "Can't open dlc file", "can't set master save condition"};
const BlockKind kSaveConditionBlock{"[SAVECONDITION", "NUMSAVECONDITIONS", nullptr,
                                    "Error data logger configuration doesn't exist", nullptr};

namespace {

// Job files are read through a line buffer of this size.
constexpr uint32_t kValueBufferSize = 1024;

DlcResult Result(DlcStatus status) {
  DlcResult result;
  result.status = status;
  return result;
}

bool ReadAll(FILE* file, std::string& content) {
  rewind(file);
  content.clear();
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  return ferror(file) == 0;
}

// The backup file of an insertion: opened (and truncated) before the guard runs,
// filled with the new content and renamed over the job file; removed on every
// other way out, so that no stale copy stays behind.
class BackupFile {
 public:
  explicit BackupFile(std::string path) : path_(std::move(path)) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

  bool ReplaceWith(const std::string& content, const std::string& target) {
    if (!WriteAll(fd_, content) || fsync(fd_) != 0) return false;
    int fd = fd_;
    fd_ = -1;
    bool done = close(fd) == 0 && rename(path_.c_str(), target.c_str()) == 0;
    if (!done) unlink(path_.c_str());
    return done;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

int32_t ReadNumber(FILE* file, const char* key, int32_t* value) {
  char text[kValueBufferSize];
  if (ms32_GetConfigValue(file, key, text, sizeof text) != 0) return kStatusFailure;
  *value = ParseDecimal(text);
  return kStatusOk;
}

int32_t Next(int32_t count) { return static_cast<int32_t>(static_cast<uint32_t>(count) + 1u); }

DlcResult InsertBlock(const std::string& path, const BlockKind& kind, const std::vector<std::string>& keyLines) {
  DlcFilePtr file;
  DlcResult result = OpenJobFile(path, DlcOpenMode::kRead, file);
  if (!result.ok()) return result;
  BackupFile backup(DlcBackupPathOf(path));
  if (!backup.ok()) return Result(DlcStatus::kCannotOpenBackup);
  int32_t count = 0;
  result = CheckJobInactive(file.get(), kind.countKey, &count);
  if (!result.ok()) return result;
  std::string content;
  if (!ReadAll(file.get(), content)) return Result(DlcStatus::kWriteFailed);
  file.reset();
  result.number = Next(count);
  std::string inserted;
  if (!InsertBeforeAnchor(content, kind.anchor, BlockText(kind.header, result.number, keyLines), &inserted)) {
    return Result(DlcStatus::kNoAnchor);
  }
  if (!backup.ReplaceWith(ReplaceKeyLines(inserted, kind.countKey, result.number), path)) {
    return Result(DlcStatus::kWriteFailed);
  }
  return result;
}

DlcResult AppendBlock(const std::string& path, const BlockKind& kind, const std::vector<std::string>& keyLines) {
  DlcFilePtr file;
  DlcResult result = OpenJobFile(path, DlcOpenMode::kReadAppend, file);
  if (!result.ok()) return result;
  int32_t count = 0;
  result = CheckJobInactive(file.get(), kind.countKey, &count);
  if (!result.ok()) return result;
  std::string content;
  if (!ReadAll(file.get(), content)) return Result(DlcStatus::kWriteFailed);
  file.reset();
  result.number = Next(count);
  std::string appended = AppendAtEnd(content, BlockText(kind.header, result.number, keyLines));
  if (ReplaceFileContent(path, ReplaceKeyLines(appended, kind.countKey, result.number)) != kStatusOk) {
    return Result(DlcStatus::kWriteFailed);
  }
  return result;
}

}  // namespace

DlcResult OpenJobFile(const std::string& path, DlcOpenMode mode, DlcFilePtr& file) {
  if (ms32_IsFile(path.c_str()) != 1) return Result(DlcStatus::kNoFile);
  // Read and append access as "a+" asks for it, without creating a file that
  // vanished since the test above.
  const bool append = mode == DlcOpenMode::kReadAppend;
  int fd = open(path.c_str(), (append ? O_RDWR | O_APPEND : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return Result(DlcStatus::kCannotOpen);
  file.reset(fdopen(fd, append ? "a+" : "r"));
  if (!file) {
    close(fd);
    return Result(DlcStatus::kCannotOpen);
  }
  return Result(DlcStatus::kOk);
}

DlcResult CheckJobInactive(FILE* file, const char* countKey, int32_t* count) {
  DlcResult result;
  if (ReadNumber(file, "ACTIVE", &result.active) != kStatusOk) return Result(DlcStatus::kCorrupted);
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

DlcResult CreateJobFile(const std::string& folder, const JobOptions& options) {
  const std::string path = DlcPathOf(folder, options.name);
  if (ms32_IsFile(path.c_str()) == 1) return Result(DlcStatus::kExists);
  if (ms32_IsDir(folder.c_str()) != 1) {
    std::error_code ignored;  // a folder that cannot be made shows in the write below
    std::filesystem::create_directories(folder, ignored);
  }
  if (CreateFileWithContent(path, NewJobFileText(options)) != kStatusOk) {
    return Result(ms32_PathExists(path.c_str()) == 1 ? DlcStatus::kExists : DlcStatus::kWriteFailed);
  }
  return Result(DlcStatus::kOk);
}

DlcResult SetJobOption(const std::string& folder, const std::string& jobName, const char* key, int32_t value) {
  const std::string path = DlcPathOf(folder, jobName);
  DlcFilePtr file;
  DlcResult result = OpenJobFile(path, DlcOpenMode::kReadAppend, file);
  if (!result.ok()) return result;
  result = CheckJobInactive(file.get());
  if (!result.ok()) return result;
  std::string content;
  if (!ReadAll(file.get(), content)) return Result(DlcStatus::kWriteFailed);
  file.reset();
  std::string replaced = ReplaceKeyLines(content, key, value);
  if (replaced != content && ReplaceFileContent(path, replaced) != kStatusOk) return Result(DlcStatus::kWriteFailed);
  return result;
}

int32_t SetActiveFlag(const std::string& folder, const std::string& jobName, int32_t value) {
  const std::string path = DlcPathOf(folder, jobName);
  std::string content;
  if (ReadFileContent(path, content) != kStatusOk) return kStatusFileError;
  std::string replaced = ReplaceKeyLines(content, "ACTIVE", value);
  if (replaced == content) return kStatusOk;
  return ReplaceFileContent(path, replaced);
}

DlcResult AddConditionBlock(const std::string& folder, const std::string& jobName, const BlockKind& kind,
                            const std::vector<std::string>& keyLines) {
  const std::string path = DlcPathOf(folder, jobName);
  return kind.anchor != nullptr ? InsertBlock(path, kind, keyLines) : AppendBlock(path, kind, keyLines);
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
