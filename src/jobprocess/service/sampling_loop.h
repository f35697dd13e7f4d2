// The body of the job process: watchdog, bus, DLF file states and sampling.
#pragma once
#include <csignal>

#include "jobprocess/service/job_bus.h"

namespace kmard {

// Runs until stop is set, a fatal error ends the job or the bus is lost.
void RunSamplingLoop(JobService& service, volatile sig_atomic_t& stop);

}  // namespace kmard
