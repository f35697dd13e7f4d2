// Turning a stored job into a running job process, and stopping it again.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "bus/bus_context.h"
#include "common/atomic_file.h"
#include "common/daemon_config.h"
#include "common/job_name.h"
#include "common/logger.h"
#include "common/process_title.h"
#include "datapool/records.h"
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
  // The daemon's diagnostic log; a job process takes it over at the fork.
  virtual Logger& log() = 0;
  // The command line's place, where a job process writes its title.
  virtual ProcessTitle& title() = 0;
  // The datapools as the latest start found them; a start rebuilds it and
  // releases it again once its job process has its copy.
  virtual DatapoolCatalog& catalog() = 0;
  // Feeds the daemon's watchdog when it is due within withinMs: called before a
  // blocking call that may last that long.
  virtual void KeepAlive(int64_t withinMs) = 0;
  // Waits until the job process pid has been reaped or the monotonic deadlineMs
  // has passed, serving the watchdog at its deadlines. True when it was reaped.
  virtual bool AwaitReaped(pid_t pid, int64_t deadlineMs) = 0;
  // Waits until readyFd (the read end of a new job process's ready pipe) gives a
  // byte or its end, or the monotonic deadlineMs has passed, serving the watchdog
  // and reaping at its deadlines. True when the byte came: the job holds its name.
  virtual bool AwaitJobReady(int readyFd, int64_t deadlineMs) = 0;
  // In a new job process: closes what belongs to the daemon alone (its signal
  // descriptor) and gives the signal mask the daemon started with.
  virtual sigset_t LeaveInJobProcess() = 0;
};

// The durability of job file edits in folder: run-time for the working folder.
inline Durability DurabilityIn(const std::string& folder, const DaemonConfig& config) {
  return folder == config.DlcFolderTmp ? Durability::kRunTime : Durability::kPowerLoss;
}

// How a job start ended.
enum class StartResult {
  kStarted,
  kNameInvalid,       // the job's name, or a bus name or path made from it, is unusable
  kNoJobFile,         // no such job
  kJobFileNotOpened,  // its file is there but does not open (permissions, a read-only folder, a link)
  kCorruptedJobFile,  // its file has no ACTIVE
  kAlreadyActive,     // ACTIVE is not 0
  kDatapoolsFailed,   // the datapools could not be catalogued
  kLoadFailed,        // the job file does not load
  kNoMemory,          // the job table could not grow
  kAlreadyRunning,    // the job table holds the name
  kNoProcess,         // no process could be forked
  kActiveNotSet,      // ACTIVE could not be set: the job process was stopped again
  kTooManyJobs,       // MaxJobs job processes are running
  kNotOnBus,          // the job process did not take its bus name in time: it was ended
};

// How long a start waits for its job process to hold its bus name: well within
// the watchdog's trigger period.
constexpr int64_t kJobReadyWaitMs = 3000;

// Loads the job <dlcFolder>/<jobName>.dlc with its datapools, enters it in the
// job table and forks its job process; once that holds its bus name, marks it
// active. Logs nothing of its
// own result (the caller answers it). Never returns in the job process.
StartResult StartJob(JobHost& host, const std::string& dlcFolder, const JobName& jobName, uint8_t staticFlag);

// How a job stop ended.
enum class StopResult {
  kStopped,
  kNoJobFile,         // no such job
  kNoneRunning,       // the job table is empty
  kNotRunning,        // the job is not in the table, or its process cannot be signalled
  kActiveNotWritten,  // stopped, but ACTIVE still says 1: the entry stays without a process
};

// Stops the running job jobName of dlcFolder: SIGTERM, ACTIVE back to 0, waits for
// the process (at most kJobEndWaitMs, then SIGKILL) and removes it from the job
// table. A job process that already ended (and was reaped) is not signalled:
// only its ACTIVE flag is written and its entry removed. When ACTIVE could not be
// written, the process is stopped all the same and the entry stays, without a
// process, so that a later stop can write it.
StopResult StopJob(JobHost& host, const std::string& dlcFolder, const JobName& jobName);

}  // namespace kmard
