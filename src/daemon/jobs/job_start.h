// Turning a stored job into a running job process, and stopping it again.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bus/bus_context.h"
#include "bus/method_table.h"
#include "common/atomic_file.h"
#include "common/daemon_config.h"
#include "common/job_name.h"
#include "common/logger.h"
#include "common/process_title.h"
#include "datapool/records.h"
#include "daemon/jobs/job_table.h"
#include "daemon/jobs/job_operation.h"

namespace kmard {

// What a job start and a job stop work with: the daemon's settings, bus and
// job table, and its one loop.
class JobHost {
 public:
  virtual ~JobHost() = default;
  virtual const DaemonConfig& config() const = 0;
  virtual BusContext& bus() = 0;
  virtual JobTable& jobs() = 0;
  // The daemon's diagnostic log; a job process takes it over at the fork.
  virtual Logger& log() = 0;
  // The command line's place, where a job process writes its title.
  virtual ProcessTitle& title() = 0;
  // The datapools as the latest start found them; a start rebuilds it and
  // releases it again once its job process has its copy.
  virtual DatapoolCatalog& catalog() = 0;
  // Takes a start or stop that waits for its job process: the loop drives it
  // and sends its answer to reply once it is done.
  virtual void AnswerWhenDone(PendingReply reply, std::unique_ptr<JobOperation> operation) = 0;
  // In a new job process: closes what belongs to the daemon alone (its signal
  // descriptor) and gives the signal mask the daemon started with.
  virtual sigset_t LeaveInJobProcess() = 0;
};

// Loads the job <dlcFolder>/<jobName>.dlc with its datapools, enters it in the
// job table and forks its job process; once that holds its bus name (the
// returned operation waits for it), marks it active. Logs nothing of its own
// result (the caller answers it). Never returns in the job process.
std::unique_ptr<JobOperation> StartJob(JobHost& host, const std::string& dlcFolder, const JobName& jobName,
                                       uint8_t staticFlag);

// Stops the running job jobName of dlcFolder: SIGTERM, ACTIVE back to 0, waits for
// the process (at most kJobEndWaitMs, then SIGKILL) and removes it from the job
// table. A job process that already ended (and was reaped) is not signalled:
// only its ACTIVE flag is written and its entry removed. When ACTIVE could not be
// written, the process is stopped all the same and the entry stays, without a
// process, so that a later stop can write it.
// The returned operation waits for the process's end.
std::unique_ptr<JobOperation> StopJob(JobHost& host, const std::string& dlcFolder, const JobName& jobName);

}  // namespace kmard
