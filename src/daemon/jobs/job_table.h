// The daemon's table of the job processes it started, in start order.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kmard {

struct JobTableEntry {
  int32_t pid = 0;
  std::string name;       // job name after the job name rule, at most 255 characters
  std::string logName{};  // its LFJNAME: the job process's bus name and DLF file
  bool ended = false;     // the process was reaped: its pid is never signalled again
};

// How an Add ended.
enum class JobTableResult {
  kAdded,
  kNoMemory,   // the table could not grow
  kNameTaken,  // an entry with this name is there already
};

struct JobTableAdd {
  JobTableResult result;
  int32_t index;  // the new entry's, when added
};

class JobTable {
 public:
  // Appends an entry without a process yet.
  JobTableAdd Add(const std::string& name);
  // Index of the first entry with exactly this name.
  std::optional<int32_t> Find(const std::string& name) const;
  // Index of the entry whose process pid has not ended.
  std::optional<int32_t> FindRunning(pid_t pid) const;
  void Remove(int32_t index);
  // How many entries have a process that has not ended.
  uint32_t RunningCount() const;

  JobTableEntry& at(int32_t index) { return entries_[static_cast<size_t>(index)]; }
  const JobTableEntry& at(int32_t index) const { return entries_[static_cast<size_t>(index)]; }
  uint32_t count() const { return static_cast<uint32_t>(entries_.size()); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<JobTableEntry> entries_;
};

}  // namespace kmard
