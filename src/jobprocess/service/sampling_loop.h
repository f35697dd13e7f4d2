// The body of the job process: watchdog, bus, DLF file states and sampling.
#pragma once
#include <csignal>

#include "jobprocess/service/job_bus.h"

namespace kmard {

// Runs until stop is set, a fatal error ends the job or the bus is lost. Every
// pass ends in one wait with waitMask as its signal mask (a wait of no time
// when sampling is behind), so the signal that sets stop must be blocked
// outside the wait: it then always ends a wait at once, and a stop is seen
// within one pass however long sampling takes.
void RunSamplingLoop(JobService& service, volatile sig_atomic_t& stop, const sigset_t& waitMask);

}  // namespace kmard
