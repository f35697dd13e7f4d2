#include "jobprocess/service/log_reopen.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "common/diag_log.h"

namespace kmard {
namespace {

volatile sig_atomic_t g_reopenLog = 0;

void ReopenHandler(int) { g_reopenLog = 1; }

}  // namespace

void CatchLogReopenSignal() {
  struct sigaction action {};
  action.sa_handler = ReopenHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

void ReopenLogWhenAsked(const std::string& logFile) {
  // Outside the loop's wait SIGHUP is blocked: one that came while the loop
  // worked is taken here, so that the pass writes nothing into the old file.
  sigset_t pending;
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGHUP) == 1) {
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    const timespec noWait{0, 0};
    if (sigtimedwait(&hup, nullptr, &noWait) == SIGHUP) g_reopenLog = 1;
  }
  if (g_reopenLog == 0) return;
  g_reopenLog = 0;
  if (ReopenLogFile() != 0 && !logFile.empty()) {
    LogFormatted("%d: could not reopen the diagnostic log %s", getpid(), logFile.c_str());
  }
}

}  // namespace kmard
