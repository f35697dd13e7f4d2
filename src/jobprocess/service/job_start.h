// Turning a stored job into a running job process, and stopping it again.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "bus/bus_context.h"
#include "common/daemon_config.h"
#include "common/job_name.h"
#include "jobprocess/job_table.h"

namespace kmard {

// What a job start and a job stop work with: the daemon's settings, bus and
// job table, and its one wait.
class JobHost {
 public:
  virtual ~JobHost() = default;
  virtual const DaemonConfig& config() const = 0;
  virtual BusContext& bus() = 0;
  virtual JobTable& jobs() = 0;
  // Feeds the daemon's watchdog when it is due within withinMs: called before a
  // blocking call that may last that long.
  virtual void KeepAlive(int64_t withinMs) = 0;
  // Waits until the job process pid has been reaped or the monotonic deadlineMs
  // has passed, serving the watchdog at its deadlines. True when it was reaped.
  virtual bool AwaitReaped(pid_t pid, int64_t deadlineMs) = 0;
  // In a new job process: closes what belongs to the daemon alone (its signal
  // descriptor) and gives the signal mask the daemon started with.
  virtual sigset_t LeaveInJobProcess() = 0;
};

// Statuses of a start besides the shared ones.
constexpr int32_t kStartNameInvalid = -5;  // the job name or a name made from it is unusable
constexpr int32_t kStartRefused = -4;      // no such job, corrupted, already running, no process

// Loads the job <dlcFolder>/<jobName>.dlc with its datapools, enters it in the
// job table and forks its job process; then marks it active and answers "OK".
// answer receives "OK" or the error text (also logged); a job whose ACTIVE could
// not be set is stopped again and fails with kStartRefused. Returns 0, or -10
// (no answer), kStartNameInvalid, kStartRefused, -1 (job table full), the
// datapool status, or the loader's status. Never returns in the job process.
int32_t ms32_StartDataLogger(JobHost& host, const std::string& dlcFolder, const JobName& jobName, std::string* answer,
                             uint8_t staticFlag);
// The same for a name not yet checked (an entry of the static folder): a name
// the job name rule refuses fails with kStartNameInvalid.
int32_t ms32_StartDataLogger(JobHost& host, const std::string& dlcFolder, const std::string& name, std::string* answer,
                             uint8_t staticFlag);

// Stops the running job jobName of dlcFolder: SIGTERM, ACTIVE back to 0, waits for
// the process (at most kJobEndWaitMs, then SIGKILL) and removes it from the job
// table. A job process that already ended (and was reaped) is not signalled:
// only its ACTIVE flag is written and its entry removed. answer receives "OK" or
// the error text (also logged). When ACTIVE could not be written, the process is
// stopped all the same and the entry stays, without a process, so that a later
// stop can write it. Returns 0 or -1.
int32_t ms32_StopDataLogger(JobHost& host, const std::string& dlcFolder, const JobName& jobName, std::string* answer);

}  // namespace kmard
