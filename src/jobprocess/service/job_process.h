// The job process: start-up on the bus, the sampling loop, the exit sequence.
#pragma once

namespace kmard {

// Runs the job loaded in the process's LogJob until SIGTERM, a fatal error or the
// loss of the bus, then flushes and closes its DLF file, says GOODBYE, cancels its
// watchdog and ends the process with status 0. Never returns.
[[noreturn]] void RunJobProcess(const char* jobName);

}  // namespace kmard
