// SIGHUP in a job process: reopen the diagnostic log after a rotation. The
// handler only notes the request; the sampling loop reopens the log at its
// next pass. The job lets SIGHUP in only at the wait that ends every pass of
// the loop, so the signal ends that wait and the pass comes at once; one that
// comes while the loop works stays pending until that wait.
#pragma once
#include <string>

#include "common/logger.h"

namespace kmard {

// Installs the job's SIGHUP handler. Any other call it might interrupt is
// restarted (SA_RESTART), so SIGHUP never fails a write of the job.
void CatchLogReopenSignal();

// Reopens the log when SIGHUP came (or is pending) since the last call. Logs
// only when the log logFile cannot be reopened (into the old stream, which stays in use).
void ReopenLogWhenAsked(const std::string& logFile, Logger& log);

}  // namespace kmard
