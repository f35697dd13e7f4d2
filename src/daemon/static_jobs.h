// Jobs that run from power-up: copied from the static folder into the working
// folder and started one after the other before the daemon serves the bus.
#pragma once
#include <memory>
#include <string>

#include "common/file_io.h"
#include "jobprocess/service/job_start.h"

namespace kmard {

class StaticJobStart {
 public:
  StaticJobStart(std::string staticFolder, std::string workingFolder)
      : staticFolder_(std::move(staticFolder)), workingFolder_(std::move(workingFolder)) {}

  // Clears the working folder, makes both folders and lists the static folder.
  // False when a folder is missing, may not be cleared or cannot be listed (logged).
  bool Begin(JobHost& host);
  // Copies the next entry into the working folder and begins its start; null
  // when every entry has been started. A start that is not done at once waits
  // for its job process in the daemon's loop; the next comes once it is done.
  std::unique_ptr<JobOperation> Next(JobHost& host);
  // A start that failed: its answer is logged and the working folder removed.
  void Failed(JobHost& host, StartResult result);

 private:
  std::string staticFolder_;
  std::string workingFolder_;
  DirPtr listing_;
};

}  // namespace kmard
