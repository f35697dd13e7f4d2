#include "daemon/signals.h"

#include <csignal>
#include <initializer_list>

namespace kmard {
namespace {
volatile sig_atomic_t g_quit = 0;
volatile sig_atomic_t g_reopen = 0;
}  // namespace

void ms32_SignalHandler(int signal) {
  if (signal == SIGCHLD) return;
  if (signal == SIGHUP) {
    g_reopen = 1;
    return;
  }
  g_quit = 1;
}

void InstallSignalHandler() {
  std::signal(SIGINT, ms32_SignalHandler);
  std::signal(SIGTERM, ms32_SignalHandler);
  std::signal(SIGCHLD, ms32_SignalHandler);
  std::signal(SIGHUP, ms32_SignalHandler);
  for (int ignored : {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ}) std::signal(ignored, SIG_IGN);
}

bool QuitRequested() { return g_quit != 0; }

bool TakeLogReopenRequest() {
  if (g_reopen == 0) return false;
  g_reopen = 0;
  return true;
}

}  // namespace kmard
