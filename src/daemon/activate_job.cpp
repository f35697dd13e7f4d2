// ActivateLogJob: starts a configured job as a job process, or stops it.
#include "daemon/activate_job.h"

#include "common/daemon_config.h"
#include "daemon/job_answers.h"
#include "daemon/jobs/job_start.h"

namespace kmard {
namespace {

bool CheckStartStopFlag(Arg& arg) { return arg.number < 2; }

}  // namespace

const ArgRule kStartStopFlagRule{256, CheckStartStopFlag, "Start/Stop flag invalid"};

Answer ActivateLogJob(const Args& args, MethodContext& context) {
  const std::string& folder = context.config.DlcFolderTmp;
  std::unique_ptr<JobOperation> operation =
      args.number(1) == 1 ? StartJob(context.jobs, folder, args.job(), 0) : StopJob(context.jobs, folder, args.job());
  if (operation->done()) return OperationAnswer(*operation);
  // Answered once the job process holds its bus name, or has ended.
  context.jobs.AnswerWhenDone(args.Later(), std::move(operation));
  return Answer::Later();
}

}  // namespace kmard
