#include "daemon/log_rotation.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "common/daemon_config.h"
#include "common/diag_log.h"
#include "jobprocess/job_table.h"

namespace kmard {

void FollowLogRotation() {
  if (ReopenLogFile() == 0) {
    LogFormatted("%d: kmard: diagnostic log reopened", getpid());
  } else if (!ProcessConfig().Log_File.empty()) {
    LogFormatted("%d: kmard: could not reopen the diagnostic log %s", getpid(), ProcessConfig().Log_File.c_str());
  }
  // Job processes inherited the daemon's stream at their start; each reopens
  // the path itself. An entry without a process (pid 0) is skipped; an ended
  // job stays uncollected until its stop, so its pid cannot be another's.
  JobTable& table = ProcessJobTable();
  uint32_t jobs = 0;
  uint32_t reached = 0;
  for (uint32_t i = 0; i < table.count(); ++i) {
    const pid_t pid = table.at(static_cast<int32_t>(i)).pid;
    if (pid <= 0) continue;
    ++jobs;
    if (kill(pid, SIGHUP) == 0) ++reached;
  }
  if (jobs > 0) LogFormatted("%d: kmard: SIGHUP passed on to %u of %u job processes", getpid(), reached, jobs);
}

}  // namespace kmard
