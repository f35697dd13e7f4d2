// Jobs that run from power-up: copied from the static folder into the working
// folder and started one after the other before the daemon serves the bus.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "daemon/jobs/job_start.h"

namespace kmard {

class StaticJobStart {
 public:
  StaticJobStart(std::string staticFolder, std::string workingFolder)
      : staticFolder_(std::move(staticFolder)), workingFolder_(std::move(workingFolder)) {}

  // Clears the working folder, makes both folders and lists the static folder.
  // When both name one folder (the same device and inode), nothing is cleared
  // or copied: the jobs start from their files in place. False when a folder is
  // missing, may not be cleared or cannot be listed (logged).
  bool Begin(JobHost& host);
  // Copies the next entry into the working folder and begins its start; null
  // when every entry has been tried. A start that is not done at once waits
  // for its job process in the daemon's loop; the next comes once it is done.
  std::unique_ptr<JobOperation> Next(JobHost& host);
  // A start that failed: its answer is logged. The working folder keeps every
  // file, so that the jobs started before it stay stoppable, and the next
  // entries are still started.
  void Failed(JobHost& host, StartResult result);
  // Whether a start failed.
  bool failed() const { return failed_; }

 private:
  std::string staticFolder_;
  std::string workingFolder_;
  std::vector<std::string> entries_;  // the static folder's entries, hidden ones left out
  size_t next_ = 0;
  bool inPlace_ = false;
  bool failed_ = false;
};

}  // namespace kmard
