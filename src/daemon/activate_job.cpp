// ActivateLogJob: starts a configured job as a job process, or stops it.
#include "daemon/activate_job.h"

#include "common/daemon_config.h"
#include "daemon/job_answers.h"
#include "jobprocess/service/job_start.h"

namespace kmard {
namespace {

bool CheckStartStopFlag(Arg& arg) { return arg.number < 2; }

}  // namespace

const ArgRule kStartStopFlagRule{256, CheckStartStopFlag, "Start/Stop flag invalid"};

Answer ActivateLogJob(const Args& args, MethodContext& context) {
  const std::string& folder = context.config.DlcFolderTmp;
  if (args.number(1) == 1) return StartAnswer(StartJob(context.jobs, folder, args.job(), 0));
  return StopAnswer(StopJob(context.jobs, folder, args.job()));
}

}  // namespace kmard
