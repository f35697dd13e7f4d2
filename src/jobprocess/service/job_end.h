// Ending a job process within a bounded time.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "jobprocess/service/job_start.h"

namespace kmard {

// How long a job process may take to end after SIGTERM before it is killed.
constexpr int64_t kJobEndWaitMs = 5000;

// Sends SIGTERM to the job process pid (a child of this process) and waits for
// its reaping; one that has not ended after kJobEndWaitMs is killed with
// SIGKILL, which is logged with the job's name and pid.
void EndJobProcess(JobHost& host, const char* jobName, pid_t pid);

// The same for a job process that was already sent SIGTERM.
void AwaitJobEnd(JobHost& host, const char* jobName, pid_t pid);

}  // namespace kmard
