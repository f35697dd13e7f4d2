// The daemon's table of the job processes it started, in start order.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kmard {

struct JobTableEntry {
  int32_t pid = 0;
  std::string name;    // job name after the job name rule, at most 255 characters
  bool ended = false;  // the process was reaped: its pid is never signalled again
};

// Add's results besides an index: the table could not grow, the name is taken.
constexpr int32_t kJobTableNoMemory = -1;
constexpr int32_t kJobTableNameTaken = -4;
// Find's result for a name not in the table.
constexpr int32_t kJobTableNotFound = -1;

class JobTable {
 public:
  // Appends an entry without a process yet. Returns its index, kJobTableNameTaken
  // when the name is already in the table, or kJobTableNoMemory.
  int32_t Add(const std::string& name);
  // Index of the first entry with exactly this name, or kJobTableNotFound.
  int32_t Find(const std::string& name) const;
  // Index of the entry whose process pid has not ended, or kJobTableNotFound.
  int32_t FindRunning(pid_t pid) const;
  void Remove(int32_t index);

  JobTableEntry& at(int32_t index) { return entries_[static_cast<size_t>(index)]; }
  uint32_t count() const { return static_cast<uint32_t>(entries_.size()); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<JobTableEntry> entries_;
};

}  // namespace kmard
