// SIGHUP in a job process: reopen the diagnostic log after a rotation. The
// handler only notes the request; the sampling loop reopens the log at its
// next pass (a signal ends the loop's wait, so that pass comes at once).
#pragma once

namespace kmard {

// Installs the job's SIGHUP handler. Calls interrupted by it are restarted
// (SA_RESTART), so SIGHUP never fails a write of the job; only the loop's wait
// ends early.
void CatchLogReopenSignal();

// Reopens the log when SIGHUP came since the last call. Logs only when the log
// cannot be reopened (into the old stream, which stays in use).
void ReopenLogWhenAsked();

}  // namespace kmard
