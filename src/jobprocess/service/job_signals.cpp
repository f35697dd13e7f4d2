/*
 * Blocks SIGTERM and SIGHUP and reads them through a non-blocking signal descriptor into two
 * flags: stop, which the caller polls, and reopen, which ReopenLogWhenAsked clears once it has
 * reopened the log.
 */
#include "jobprocess/service/job_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include "common/logger.h"

namespace kmard {
namespace {

sigset_t JobSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

JobSignals::JobSignals(Logger& log) {
  const sigset_t set = JobSignalSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  // An ignored signal is dropped even while blocked: neither may be ignored.
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) log.Error("no signal descriptor: a stop is not seen");
}

JobSignals::~JobSignals() {
  if (fd_ >= 0) close(fd_);
}

void JobSignals::Take() {
  signalfd_siginfo info;
  // Reads until read returns short or fails (EAGAIN once empty), so one call turns every pending
  // signal into its flag; a pending SIGTERM and SIGHUP set both.
  while (fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGTERM) stop_ = true;
    if (info.ssi_signo == SIGHUP) reopen_ = true;
  }
}

void JobSignals::ReopenLogWhenAsked(const std::string& logFile, Logger& log) {
  if (!reopen_) return;
  // Cleared before the attempt: a failed reopen is logged once and retried only after another
  // SIGHUP.
  reopen_ = false;
  if (!log.Reopen() && !logFile.empty()) log.Error("could not reopen the diagnostic log %s", logFile.c_str());
}

}  // namespace kmard
