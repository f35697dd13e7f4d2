// Ending a job process within a bounded time.
#pragma once
#include <sys/types.h>

#include <cstdint>

namespace kmard {

// How long a job process may take to end after SIGTERM before it is killed.
constexpr int64_t kJobEndWaitMs = 5000;

// Sends SIGTERM to the job process pid (a child of this process) and reaps it;
// one that has not ended after kJobEndWaitMs is killed with SIGKILL, which is
// logged with the job's name and pid. The watchdog is fed meanwhile.
void EndJobProcess(const char* jobName, pid_t pid);

// The same for a job process that was already sent SIGTERM.
void AwaitJobEnd(const char* jobName, pid_t pid);

// Waits for the child pid, fed watchdog included, at most timeoutMs. True when it was reaped.
bool ReapWithin(pid_t pid, int64_t timeoutMs);

}  // namespace kmard
