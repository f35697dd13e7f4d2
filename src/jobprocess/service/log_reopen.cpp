#include "jobprocess/service/log_reopen.h"

#include <signal.h>
#include <unistd.h>

#include "common/logger.h"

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

void ReopenLogWhenAsked(const std::string& logFile, Logger& log) {
  // Only a flag: SIGHUP gets in at the wait that ends every pass of the loop.
  if (g_reopenLog == 0) return;
  g_reopenLog = 0;
  if (!log.Reopen() && !logFile.empty()) {
    log.Error("could not reopen the diagnostic log %s", logFile.c_str());
  }
}

}  // namespace kmard
