#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "common/file_tests.h"
#include "common/job_records.h"
#include "common/status.h"
#include "common/watchdog_schedule.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_path.h"
#include "daemon/jobs/job_table.h"
#include "daemon/jobs/job_start.h"

namespace kmard {
std::unique_ptr<JobOperation> StopJob(JobHost& host, const std::string& dlcFolder, const JobName& jobName) {
  if (!ms32_IsFile(DlcPathOf(dlcFolder, jobName.str()).c_str())) {
    return JobOperation::Stopped(StopResult::kNoJobFile);
  }
  JobTable& table = host.jobs();
  if (table.empty()) return JobOperation::Stopped(StopResult::kNoneRunning);
  const std::optional<int32_t> found = table.Find(jobName.str());
  if (!found) return JobOperation::Stopped(StopResult::kNotRunning);
  const int32_t entry = *found;
  // pid 0: the process was stopped before, only its ACTIVE flag is still to be
  // written; an ended process was reaped and its pid may be another's by now.
  const pid_t pid = table.at(entry).ended ? 0 : table.at(entry).pid;
  if (pid > 0 && kill(pid, SIGTERM) != 0) return JobOperation::Stopped(StopResult::kNotRunning);
  const bool flagWritten =
      SetActiveFlag(host.log(), dlcFolder, jobName.str(), 0, DurabilityOfFolder(dlcFolder)) == kStatusOk;
  std::unique_ptr<JobOperation> operation =
      JobOperation::AwaitEnd(jobName.str(), dlcFolder, pid, flagWritten, MonotonicMs());
  operation->SetLogName(table.at(entry).logName);
  // Without a process to wait for, the stop is done here.
  operation->Advance(host, MonotonicMs());
  return operation;
}

}  // namespace kmard
