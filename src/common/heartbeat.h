// Keeps the process's watchdog fed while it waits. The daemon installs its
// trigger; a wait that may last calls Heartbeat now and then, or before a
// blocking call with the longest time it may block.
#pragma once
#include <cstdint>

namespace kmard {

// Sends the process's watchdog trigger if it is due within withinMs.
using HeartbeatFunction = void (*)(int64_t withinMs);

// Installs fn for the calling process; a forked child inherits no heartbeat.
void SetHeartbeat(HeartbeatFunction fn);

// Calls the installed function, if any and if it belongs to this process.
void Heartbeat(int64_t withinMs = 0);

}  // namespace kmard
