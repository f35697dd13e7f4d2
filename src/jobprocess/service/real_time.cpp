#include "jobprocess/service/real_time.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace kmard {
namespace {

// Set by the SIGXCPU handler once it has taken the job back to the normal policy.
volatile sig_atomic_t realTimeEnded = 0;

// RLIMIT_RTTIME's soft limit was reached: a pass ran on without a pause. The
// normal policy ends the starvation at once; the loop logs it afterwards.
void OnRealTimeLimit(int) {
  const int saved = errno;
  sched_param normal{};
  normal.sched_priority = 0;
  sched_setscheduler(0, SCHED_OTHER, &normal);
  realTimeEnded = 1;
  errno = saved;
}

// Touches the stack that passes may use, so that its pages exist when they are locked.
__attribute__((noinline)) void TouchStack() {
  volatile char stack[kLockedStackBytes];
  for (size_t i = 0; i < sizeof stack; i += 256) stack[i] = 0;
}

}  // namespace

RealTimeResult EnterRealTime(uint32_t priority, Logger& log) {
  RealTimeResult result;
  if (priority == 0) return result;
  struct sigaction action {};
  action.sa_handler = OnRealTimeLimit;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXCPU, &action, nullptr);
  const rlimit limit{rlim_t{kRealTimeSliceMs} * 1000, rlim_t{kRealTimeHardLimitMs} * 1000};
  if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
    // Without the limit a runaway pass could hold a CPU: no real-time policy then.
    log.Warning("real-time sampling not entered: setrlimit(RLIMIT_RTTIME) failed: %s; the job samples at "
                "normal priority",
                strerror(errno));
    return result;
  }
  sched_param param{};
  param.sched_priority = static_cast<int>(priority);
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) {
    log.Warning("real-time sampling not entered: sched_setscheduler(SCHED_FIFO, %u) failed: %s; the job samples "
                "at normal priority",
                priority, strerror(errno));
    return result;
  }
  result.policy = true;
  // Only what set-up mapped is locked: later allocations would otherwise fail
  // at the lock limit and stop the job instead of slowing it.
  TouchStack();
  if (mlockall(MCL_CURRENT) != 0) {
    log.Warning("real-time sampling: pages not locked: mlockall failed: %s; a page fault can delay a sample",
                strerror(errno));
  } else {
    result.locked = true;
  }
  log.Notice("real-time sampling: SCHED_FIFO priority %u%s", priority, result.locked ? ", pages locked" : "");
  return result;
}

bool RealTimeEnded() { return realTimeEnded != 0; }

void LogRealTimeEnded(Logger& log) {
  log.Warning("real-time sampling ended: a pass ran %u ms without a pause; the job samples at normal priority",
              kRealTimeSliceMs);
}

}  // namespace kmard
