#include "common/job_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "common/file_io.h"
#include "common/logger.h"
#include "common/working_folder.h"

namespace kmard {
namespace {

// Field 22 of /proc/<pid>/stat comes 19 fields after the state (field 3), which
// follows the command name; the name may hold blanks and ')', so fields are
// counted from the last ')'.
constexpr int kFieldsFromStateToStartTime = 19;

std::string RecordPath(const std::string& workingFolder, pid_t pid) {
  return RecordsFolderOf(workingFolder) + "/" + kJobRecordPrefix + std::to_string(static_cast<long>(pid));
}

// True when name is prefix followed by decimal digits only.
bool IsRecordName(const char* name, const char* prefix) {
  const size_t length = strlen(prefix);
  if (strncmp(name, prefix, length) != 0 || name[length] == '\0') return false;
  for (const char* at = name + length; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
  }
  return true;
}

// Reads a small file (at most capacity - 1 bytes) without following a link.
bool ReadSmallFile(const std::string& path, char* text, size_t capacity) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  size_t used = 0;
  while (used + 1 < capacity) {
    const ssize_t n = read(fd.get(), text + used, capacity - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  text[used] = '\0';
  return true;
}

// Adds the records of folder whose names are prefix and a pid.
void ReadRecordsIn(const std::string& folder, const char* prefix, std::vector<JobRecord>& records) {
  DirPtr listing(opendir(folder.c_str()));
  if (!listing) return;
  const size_t prefixLength = strlen(prefix);
  while (const dirent* entry = readdir(listing.get())) {
    if (!IsRecordName(entry->d_name, prefix)) continue;
    JobRecord record;
    record.file = folder + "/" + entry->d_name;
    char text[512];
    long pid = 0;
    unsigned long long startTime = 0;
    int jobAt = 0;
    if (ReadSmallFile(record.file, text, sizeof text) && sscanf(text, "%ld %llu %n", &pid, &startTime, &jobAt) == 2 &&
        jobAt > 0 && std::to_string(pid) == entry->d_name + prefixLength && pid > 0) {
      record.pid = static_cast<pid_t>(pid);
      record.startTime = startTime;
      record.job.assign(text + jobAt, strcspn(text + jobAt, "\n"));
    }
    records.push_back(record);
  }
}

bool SameFile(const char* a, const char* b) {
  struct stat first;
  struct stat second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

bool ProcessStartTime(pid_t pid, uint64_t& startTime) {
  if (pid <= 0) return false;
  char text[1024];
  if (!ReadSmallFile("/proc/" + std::to_string(static_cast<long>(pid)) + "/stat", text, sizeof text)) return false;
  const char* at = strrchr(text, ')');
  if (at == nullptr) return false;
  ++at;
  for (int field = 0; field < kFieldsFromStateToStartTime; ++field) {
    at = strchr(at + 1, ' ');
    if (at == nullptr) return false;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(at + 1, &end, 10);
  if (errno != 0 || end == at + 1) return false;
  startTime = value;
  return true;
}

bool RunsOurExecutable(pid_t pid) {
  if (pid <= 0) return false;
  // stat() on both links: under a user-mode emulator both name the emulator,
  // which is as good a proof as the program itself.
  return SameFile(("/proc/" + std::to_string(static_cast<long>(pid)) + "/exe").c_str(), "/proc/self/exe");
}

bool IsRecordedProcess(const JobRecord& record) {
  uint64_t startTime = 0;
  return record.pid > 1 && record.pid != getpid() && ProcessStartTime(record.pid, startTime) &&
         startTime == record.startTime && RunsOurExecutable(record.pid);
}

bool WriteJobRecord(const std::string& folder, pid_t pid, const std::string& job, Logger& log) {
  uint64_t startTime = 0;
  const std::string path = RecordPath(folder, pid);
  if (!ProcessStartTime(pid, startTime)) {
    log.Warning("job %s (pid %d): no start time in /proc: not recorded", job.c_str(), static_cast<int>(pid));
    return false;
  }
  char text[64];
  snprintf(text, sizeof text, "%ld %" PRIu64 " ", static_cast<long>(pid), startTime);
  // Run-time data wherever the folder lies: a record is of no use after a power loss.
  if (!MakeRecordsFolder(folder) || ReplaceFileContent(path, text + job + "\n", Durability::kRunTime) != 0) {
    log.Warning("job %s (pid %d): record %s not written: a later daemon will not end it", job.c_str(),
                static_cast<int>(pid), path.c_str());
    return false;
  }
  return true;
}

void RemoveJobRecord(const std::string& folder, pid_t pid) {
  if (pid > 0) unlink(RecordPath(folder, pid).c_str());
}

std::vector<JobRecord> ReadJobRecords(const std::string& folder) {
  std::vector<JobRecord> records;
  ReadRecordsIn(RecordsFolderOf(folder), kJobRecordPrefix, records);
  ReadRecordsIn(folder, kEarlierJobRecordPrefix, records);
  return records;
}

}  // namespace kmard
