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

constexpr uint32_t kAnswerSize = 256;
constexpr const char* kFunction = "ms32_StopDataLogger";

int32_t StopFail(char* answer, const char* reason) {
  snprintf(answer, kAnswerSize, "ERROR: %s: %s", kFunction, reason);
  ms32_LogMsg(answer);
  return kStatusFailure;
}

}  // namespace

int32_t ms32_StopDataLogger(JobHost& host, const char* dlcFolder, const char* jobName, char* answer) {
  if (!ms32_IsFile(DlcPathOf(dlcFolder, jobName).c_str())) {
    return StopFail(answer, "Error data logger configuration doesn't exist");
  }
  JobTable& table = host.jobs();
  if (table.empty()) return StopFail(answer, "No Data logger currently running");
  const int32_t entry = table.Find(jobName);
  if (entry == kJobTableNotFound) return StopFail(answer, "Data logger currently not running");
  // pid 0: the process was stopped before, only its ACTIVE flag is still to be
  // written; an ended process was reaped and its pid may be another's by now.
  const pid_t pid = table.at(entry).ended ? 0 : table.at(entry).pid;
  if (pid > 0 && kill(pid, SIGTERM) != 0) return StopFail(answer, "Data logger currently not running");
  const bool flagWritten = SetActiveFlag(dlcFolder, jobName, 0) == kStatusOk;
  AwaitJobEnd(host, jobName, pid);
  RemoveJobRecord(dlcFolder, table.at(entry).pid);
  if (!flagWritten) {
    table.at(entry).pid = 0;
    table.at(entry).ended = false;
    return StopFail(answer, "Data logger stopped, but ACTIVE flag could not be written");
  }
  table.Remove(entry);
  snprintf(answer, kAnswerSize, "OK");
  return kStatusOk;
}

}  // namespace kmard
