// Client of the data service (kyr.vel.rumbad), which owns the datapools.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>

#include "common/logger.h"

namespace kmard {

// Asks the data service for the datapool base path (blocking GetBasePath) and
// copies it into path, cut to capacity - 1 characters.
// Returns 0; -5 call not built, not queued or no pending call; -9 no reply, reply
// without arguments or not a string (each logged); -8 the answer begins with
// "ERROR" (not logged, path unchanged).
int32_t ms32_ReqDLPoolBasePath(char* path, uint32_t capacity, DBusConnection* connection, Logger& log);

}  // namespace kmard
