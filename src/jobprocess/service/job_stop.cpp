#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "common/file_tests.h"
#include "common/job_records.h"
#include "common/status.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_path.h"
#include "jobprocess/job_table.h"
#include "jobprocess/service/job_end.h"
#include "jobprocess/service/job_start.h"

namespace kmard {
namespace {}  // namespace

StopResult StopJob(JobHost& host, const std::string& dlcFolder, const JobName& jobName) {
  if (!ms32_IsFile(DlcPathOf(dlcFolder, jobName.str()).c_str())) {
    return StopResult::kNoJobFile;
  }
  JobTable& table = host.jobs();
  if (table.empty()) return StopResult::kNoneRunning;
  const std::optional<int32_t> found = table.Find(jobName.str());
  if (!found) return StopResult::kNotRunning;
  const int32_t entry = *found;
  // pid 0: the process was stopped before, only its ACTIVE flag is still to be
  // written; an ended process was reaped and its pid may be another's by now.
  const pid_t pid = table.at(entry).ended ? 0 : table.at(entry).pid;
  if (pid > 0 && kill(pid, SIGTERM) != 0) return StopResult::kNotRunning;
  const bool flagWritten =
      SetActiveFlag(host.log(), dlcFolder, jobName.str(), 0, DurabilityIn(dlcFolder, host.config())) == kStatusOk;
  AwaitJobEnd(host, jobName.c_str(), pid);
  RemoveJobRecord(dlcFolder, table.at(entry).pid);
  if (!flagWritten) {
    table.at(entry).pid = 0;
    table.at(entry).ended = false;
    return StopResult::kActiveNotWritten;
  }
  table.Remove(entry);
  return StopResult::kStopped;
}

}  // namespace kmard
