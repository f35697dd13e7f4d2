// ActivateLogJob: starts a configured job as a job process, or stops it.
#include "daemon/activate_job.h"

#include "common/status.h"
#include "jobconfig/methods/method_support.h"
#include "jobprocess/service/job_start.h"

namespace kmard {
namespace {

constexpr const char* kFunction = "gs32_logger_start_stop_datalogging";

void StartOrStop(DBusMessage* message, JobHost& host, Answer* answer) {
  DBusMessageIter cursor;
  std::string name;
  uint32_t flag = 0;
  if (!ReadJobName(message, &cursor, answer, kFunction, &name)) return;
  if (ms32_GetDBusU32Value(message, &cursor, 1, &flag, answer) != kStatusOk) return;
  if (flag >= 2) {
    answer->Error(kFunction, "Start/Stop flag invalid");
    return;
  }
  char text[Answer::kCapacity] = "";
  if (flag == 1) {
    char jobName[Answer::kCapacity];
    snprintf(jobName, sizeof jobName, "%s", name.c_str());
    ms32_StartDataLogger(host, host.config().DlcFolderTmp.c_str(), jobName, text, sizeof text, 0);
  } else {
    ms32_StopDataLogger(host, host.config().DlcFolderTmp.c_str(), name.c_str(), text);
  }
  answer->Set("%s", text);
}

}  // namespace

int32_t gs32_logger_start_stop_datalogging(DBusMessage* message, JobHost& host) {
  Answer answer;
  StartOrStop(message, host, &answer);
  return SendMethodAnswer(&host.bus(), message, answer, kFunction);
}

}  // namespace kmard
