// Client of the data service (kyr.vel.rumbad), which owns the datapools.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>

#include "bus/peer_call.h"
#include "common/logger.h"

namespace kmard {

// Asks the data service for the datapool base path (GetBasePath) without
// waiting for the answer; BasePathOf reads it once the call is done.
PeerCall RequestBasePath(DBusConnection* connection, int64_t nowMs);

// The outcome of a GetBasePath call that is done: copies the path into path,
// cut to capacity - 1 characters.
// Returns 0; -5 call not built, not queued or no pending call; -9 no reply, reply
// without arguments or not a string (each logged); -8 the answer begins with
// "ERROR" (not logged, path unchanged).
int32_t BasePathOf(const StringReply& reply, char* path, uint32_t capacity, Logger& log);

// The same as one blocking call of at most the bus-call timeout.
int32_t ms32_ReqDLPoolBasePath(char* path, uint32_t capacity, DBusConnection* connection, Logger& log);

}  // namespace kmard
