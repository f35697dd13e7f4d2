// The job process: start-up on the bus, the sampling loop, the exit sequence.
#pragma once
#include <csignal>
#include <memory>

#include "common/daemon_config.h"
#include "common/job_name.h"
#include "common/logger.h"
#include "common/process_title.h"
#include "datapool/records.h"
#include "logformat/log_job.h"

namespace kmard {

// Runs the loaded job, which the process now owns, until SIGTERM, a fatal error
// or the loss of the bus, then flushes and closes its DLF file, says GOODBYE,
// cancels its watchdog and ends the process with status 0. Never returns.
// config and catalog (where the job's names were resolved) are the daemon's,
// in the process's copy of its memory; so is log, which the job process owns
// from now on and which names the job in its lines, and title, where the
// process writes "kmard: job <name>". SIGTERM and SIGHUP arrive blocked and
// stay so (the job reads them from a signal descriptor); signalMask is
// restored for every other signal. daemonBusSocket (-1: none) is the daemon's
// bus socket, closed here at once. readyFd (-1: none) is the write end of the
// start's ready pipe: one byte once the job holds its bus name; closed without
// a byte when it could not.
[[noreturn]] void RunJobProcess(std::unique_ptr<LogJob> job, const DaemonConfig& config, const DatapoolCatalog& catalog,
                                Logger& log, ProcessTitle& title, const JobName& jobName, const sigset_t& signalMask,
                                int daemonBusSocket, int readyFd = -1);

}  // namespace kmard
