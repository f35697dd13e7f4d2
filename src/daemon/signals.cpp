#include "daemon/signals.h"

#include <csignal>

namespace kmard {
namespace {
volatile sig_atomic_t g_quit = 0;
}  // namespace

void ms32_SignalHandler(int signal) {
  if (signal == SIGCHLD) return;
  g_quit = 1;
}

void InstallSignalHandler() {
  std::signal(SIGINT, ms32_SignalHandler);
  std::signal(SIGTERM, ms32_SignalHandler);
  std::signal(SIGCHLD, ms32_SignalHandler);
}

bool QuitRequested() { return g_quit != 0; }

}  // namespace kmard
