#include "daemon/log_rotation.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "common/logger.h"
#include "daemon/jobs/job_table.h"

namespace kmard {

void FollowLogRotation(const std::string& logFile, JobTable& table, Logger& log) {
  if (log.Reopen()) {
    log.Info("kmard: diagnostic log reopened");
  } else if (!logFile.empty()) {
    log.Error("kmard: could not reopen the diagnostic log %s", logFile.c_str());
  }
  // Job processes inherited the daemon's stream at their start; each reopens
  // the path itself. An entry without a process (pid 0) is skipped, and so is
  // one whose process ended: its pid may be another's by now.
  uint32_t jobs = 0;
  uint32_t reached = 0;
  for (uint32_t i = 0; i < table.count(); ++i) {
    const JobTableEntry& entry = table.at(static_cast<int32_t>(i));
    const pid_t pid = entry.pid;
    if (pid <= 0 || entry.ended) continue;
    ++jobs;
    if (kill(pid, SIGHUP) == 0) ++reached;
  }
  if (jobs > 0) log.Info("kmard: SIGHUP passed on to %u of %u job processes", reached, jobs);
}

}  // namespace kmard
