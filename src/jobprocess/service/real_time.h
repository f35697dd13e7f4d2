// Real-time sampling (JobPriority): the job process runs under the FIFO
// policy with its pages locked, so that the device's other services cannot
// hold a sample back. A pass that runs without pausing for longer than
// kRealTimeSliceMs is taken back to the normal policy, so that a job that
// cannot keep up never starves the device.
#pragma once
#include <cstdint>

#include "common/logger.h"

namespace kmard {

// CPU time a real-time pass may run without one pause before the job goes
// back to the normal policy (RLIMIT_RTTIME's soft limit); the kernel ends the
// process at the hard limit, should that not have happened.
constexpr uint32_t kRealTimeSliceMs = 200;
constexpr uint32_t kRealTimeHardLimitMs = 2000;

// Stack the job's passes may use without a page fault: touched before the
// pages are locked.
constexpr size_t kLockedStackBytes = 128 * 1024;

// What entering the real-time policy came to.
struct RealTimeResult {
  bool policy = false;  // SCHED_FIFO at the priority asked for
  bool locked = false;  // every page mapped so far locked in memory
};

// With priority 1 to 99: the time limit, the FIFO policy and the locked
// pages, each failure logged once (the job then samples as it would without
// them). Priority 0 does nothing. Call once, after the job's set-up.
RealTimeResult EnterRealTime(uint32_t priority, Logger& log);

// Whether the time limit took the job back to the normal policy. Cheap: asked every pass.
bool RealTimeEnded();
// The line that tells so, once.
void LogRealTimeEnded(Logger& log);

}  // namespace kmard
