#include "jobprocess/service/job_end.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/diag_log.h"
#include "common/heartbeat.h"
#include "common/watchdog_schedule.h"

namespace kmard {
namespace {

constexpr int64_t kPollMs = 10;
// After SIGKILL only a process stuck in the kernel still lingers; it is left
// as a zombie rather than blocking the daemon.
constexpr int64_t kKillWaitMs = 1000;

void SleepMs(int64_t ms) {
  const timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  nanosleep(&pause, nullptr);
}

}  // namespace

bool ReapWithin(pid_t pid, int64_t timeoutMs) {
  const int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;  // reaped, or not ours to wait for
    if (MonotonicMs() >= deadline) return false;
    Heartbeat();
    SleepMs(kPollMs);
  }
}

void EndJobProcess(const char* jobName, pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  AwaitJobEnd(jobName, pid);
}

void AwaitJobEnd(const char* jobName, pid_t pid) {
  if (pid <= 0) return;
  if (ReapWithin(pid, kJobEndWaitMs)) return;
  kill(pid, SIGKILL);
  LogFormatted("%d: job %s (pid %d) did not end within %lld ms of SIGTERM: killed", getpid(), jobName,
               static_cast<int>(pid), static_cast<long long>(kJobEndWaitMs));
  ReapWithin(pid, kKillWaitMs);
}

}  // namespace kmard
