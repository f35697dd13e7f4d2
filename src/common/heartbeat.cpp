#include "common/heartbeat.h"

#include <unistd.h>

namespace kmard {
namespace {
HeartbeatFunction g_heartbeat = nullptr;
pid_t g_owner = 0;
}  // namespace

void SetHeartbeat(HeartbeatFunction fn) {
  g_heartbeat = fn;
  g_owner = getpid();
}

void Heartbeat(int64_t withinMs) {
  // A job process keeps the daemon's function in its copy of memory; it must
  // not trigger the daemon's watchdog over its own connection.
  if (g_heartbeat != nullptr && g_owner == getpid()) g_heartbeat(withinMs);
}

}  // namespace kmard
