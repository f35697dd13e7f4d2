#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "common/diag_log.h"
#include "common/file_tests.h"
#include "common/job_records.h"
#include "common/status.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_path.h"
#include "jobprocess/job_table.h"
#include "jobprocess/service/job_end.h"
#include "jobprocess/service/job_start.h"

namespace kmard {
namespace {

// Sets "ERROR: ms32_StopDataLogger: <reason>" as the answer and logs it.
int32_t StopFail(std::string* answer, const char* reason) {
  *answer = std::string("ERROR: ms32_StopDataLogger: ") + reason;
  ms32_LogMsg(answer->c_str());
  return kStatusFailure;
}

}  // namespace

int32_t ms32_StopDataLogger(JobHost& host, const std::string& dlcFolder, const JobName& jobName, std::string* answer) {
  if (!ms32_IsFile(DlcPathOf(dlcFolder, jobName.str()).c_str())) {
    return StopFail(answer, "Error data logger configuration doesn't exist");
  }
  JobTable& table = host.jobs();
  if (table.empty()) return StopFail(answer, "No Data logger currently running");
  const int32_t entry = table.Find(jobName.str());
  if (entry == kJobTableNotFound) return StopFail(answer, "Data logger currently not running");
  // pid 0: the process was stopped before, only its ACTIVE flag is still to be
  // written; an ended process was reaped and its pid may be another's by now.
  const pid_t pid = table.at(entry).ended ? 0 : table.at(entry).pid;
  if (pid > 0 && kill(pid, SIGTERM) != 0) return StopFail(answer, "Data logger currently not running");
  const bool flagWritten = SetActiveFlag(dlcFolder, jobName.str(), 0) == kStatusOk;
  AwaitJobEnd(host, jobName.c_str(), pid);
  RemoveJobRecord(dlcFolder, table.at(entry).pid);
  if (!flagWritten) {
    table.at(entry).pid = 0;
    table.at(entry).ended = false;
    return StopFail(answer, "Data logger stopped, but ACTIVE flag could not be written");
  }
  table.Remove(entry);
  *answer = "OK";
  return kStatusOk;
}

}  // namespace kmard
