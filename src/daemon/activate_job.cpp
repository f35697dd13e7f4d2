// ActivateLogJob: starts a configured job as a job process, or stops it.
#include "daemon/activate_job.h"

#include "common/daemon_config.h"
#include "jobprocess/service/job_start.h"

namespace kmard {
namespace {

bool CheckStartStopFlag(Arg& arg) { return arg.number < 2; }

}  // namespace

const ArgRule kStartStopFlagRule{256, CheckStartStopFlag, "Start/Stop flag invalid"};

Answer ActivateLogJob(const Args& args, MethodContext& context) {
  const std::string& folder = context.config.DlcFolderTmp;
  std::string answer;
  if (args.number(1) == 1) {
    ms32_StartDataLogger(context.jobs, folder, args.job(), &answer, 0);
  } else {
    ms32_StopDataLogger(context.jobs, folder, args.job(), &answer);
  }
  return Answer::Text(answer);
}

}  // namespace kmard
