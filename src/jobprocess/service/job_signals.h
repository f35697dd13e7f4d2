// The job process's signals: SIGTERM ends the job through its exit sequence,
// SIGHUP reopens the diagnostic log after a rotation. Both stay blocked for
// the life of the process and are read from a signal descriptor that the
// sampling loop's one wait watches beside the bus, so a stop or a reopen ends
// that wait at once, is never lost between a check and a wait, interrupts no
// call of the job, and is seen within one pass also when sampling cannot keep up.
#pragma once
#include <signal.h>

#include <string>

#include "common/logger.h"

namespace kmard {

class JobSignals {
 public:
  // Blocks SIGTERM and SIGHUP (with their default dispositions, so that the
  // kernel keeps them pending) and opens the descriptor; a failure goes into log.
  explicit JobSignals(Logger& log);
  ~JobSignals();
  JobSignals(const JobSignals&) = delete;
  JobSignals& operator=(const JobSignals&) = delete;

  // The descriptor to wait on: readable while a signal is pending (-1 when it
  // could not be opened; the signals then stay pending unseen).
  int fd() const { return fd_; }
  // Reads every pending signal without waiting: call when the wait found the
  // descriptor readable.
  void Take();
  // SIGTERM came.
  bool stop() const { return stop_; }
  // Reopens log when SIGHUP came since the last call. Logs only when the log
  // logFile cannot be reopened (into the old stream, which stays in use).
  void ReopenLogWhenAsked(const std::string& logFile, Logger& log);

 private:
  int fd_ = -1;
  bool stop_ = false;
  bool reopen_ = false;
};

}  // namespace kmard
