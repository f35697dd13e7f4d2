// The body of the job process: watchdog, bus, DLF file states and sampling.
#pragma once
#include "jobprocess/service/job_bus.h"
#include "jobprocess/service/job_signals.h"

namespace kmard {

// Runs until SIGTERM comes, a fatal error ends the job or the bus is lost. Every
// pass ends in one wait on the bus and the signal descriptor (a wait of no
// time when sampling is behind), so a stop is seen within one pass however
// long sampling takes.
void RunSamplingLoop(JobService& service, JobSignals& signals);

}  // namespace kmard
