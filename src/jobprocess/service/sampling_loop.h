// The body of the job process: watchdog, bus, DLF file states and sampling.
#pragma once
#include <csignal>

#include "jobprocess/service/job_bus.h"

namespace kmard {

// Runs until stop is set, a fatal error ends the job or the bus is lost. The
// loop sleeps with waitMask as its signal mask, so the signal that sets stop
// must be blocked outside the waits: it then always ends a wait at once.
void RunSamplingLoop(JobService& service, volatile sig_atomic_t& stop, const sigset_t& waitMask);

}  // namespace kmard
