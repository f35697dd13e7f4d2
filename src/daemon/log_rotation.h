// After a rotation of the diagnostic log (SIGHUP), the daemon and every job
// process it started reopen the log's path, so that no line goes on into the
// rotated file, whether the main process or the whole control group was signalled.
#pragma once
#include <string>

#include "common/logger.h"
#include "daemon/jobs/job_table.h"

namespace kmard {

// Reopens the daemon's own log logFile (one line: reopened, or why not), then
// passes SIGHUP on to every job process of the table that has not ended (one
// line: to how many).
void FollowLogRotation(const std::string& logFile, JobTable& table, Logger& log);

}  // namespace kmard
