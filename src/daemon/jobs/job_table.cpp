/*
 * Keeps the daemon's job entries in a vector in start order, with names kept unique because Add
 * refuses any name Find already returns. Lookups are linear scans, and Remove erases in place, so
 * each later entry's index drops by one.
 */
#include "daemon/jobs/job_table.h"

#include <new>

namespace kmard {

JobTableAdd JobTable::Add(const std::string& name) {
  if (Find(name)) return {JobTableResult::kNameTaken, -1};
  try {
    entries_.push_back(JobTableEntry{0, name.substr(0, 255)});
  } catch (const std::bad_alloc&) {
    return {JobTableResult::kNoMemory, -1};  // the start fails before anything is forked
  }
  return {JobTableResult::kAdded, static_cast<int32_t>(entries_.size() - 1)};
}

std::optional<int32_t> JobTable::Find(const std::string& name) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

std::optional<int32_t> JobTable::FindRunning(pid_t pid) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    // A pid of 0 never matches, so neither an entry without a process nor a search for 0 finds
    // anything.
    if (pid > 0 && entries_[i].pid == pid && !entries_[i].ended) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

void JobTable::Remove(int32_t index) {
  if (index >= 0 && static_cast<size_t>(index) < entries_.size()) entries_.erase(entries_.begin() + index);
  // Once the last entry is gone, the vector's capacity is given back as well.
  if (entries_.empty()) entries_.shrink_to_fit();
}

uint32_t JobTable::RunningCount() const {
  uint32_t count = 0;
  for (const JobTableEntry& entry : entries_) {
    if (entry.pid > 0 && !entry.ended) ++count;
  }
  return count;
}

}  // namespace kmard
