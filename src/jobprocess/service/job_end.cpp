#include "jobprocess/service/job_end.h"

#include <signal.h>
#include <unistd.h>

#include "common/watchdog_schedule.h"

namespace kmard {
namespace {

// After SIGKILL only a process stuck in the kernel still lingers; it is left
// to be reaped whenever it ends rather than blocking the daemon.
constexpr int64_t kKillWaitMs = 1000;

}  // namespace

void EndJobProcess(JobHost& host, const char* jobName, pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  AwaitJobEnd(host, jobName, pid);
}

void AwaitJobEnd(JobHost& host, const char* jobName, pid_t pid) {
  if (pid <= 0) return;
  if (host.AwaitReaped(pid, MonotonicMs() + kJobEndWaitMs)) return;
  kill(pid, SIGKILL);
  host.log().Error("job %s (pid %d) did not end within %lld ms of SIGTERM: killed", jobName, static_cast<int>(pid),
                   static_cast<long long>(kJobEndWaitMs));
  host.AwaitReaped(pid, MonotonicMs() + kKillWaitMs);
}

}  // namespace kmard
