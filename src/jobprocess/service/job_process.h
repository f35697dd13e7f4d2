// The job process: start-up on the bus, the sampling loop, the exit sequence.
#pragma once
#include <csignal>

namespace kmard {

// Runs the job loaded in the process's LogJob until SIGTERM, a fatal error or the
// loss of the bus, then flushes and closes its DLF file, says GOODBYE, cancels its
// watchdog and ends the process with status 0. Never returns. SIGTERM and SIGHUP
// arrive blocked; signalMask is restored once the job's own handlers are in
// place, with SIGTERM and SIGHUP let in only while the sampling loop waits.
// daemonBusSocket (-1: none) is the daemon's bus socket, closed here at once.
[[noreturn]] void RunJobProcess(const char* jobName, const sigset_t& signalMask, int daemonBusSocket);

}  // namespace kmard
