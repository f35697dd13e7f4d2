// Client of the device supervisor (kyr.vel.gresd): registration, triggers and
// cancellation of a process's watchdog, each under the calling process's id.
#pragma once
#include <cstdint>

#include "bus/bus_context.h"

namespace kmard {

constexpr const char* kSupervisorName = "kyr.vel.gresd";
constexpr const char* kSupervisorPath = "/kyr/vel/gresd/Object";
constexpr const char* kSupervisorInterface = "kyr.vel.gresd";

// Statuses of a registration whose call did not get under way.
constexpr int32_t kRegisterNotSent = -2;
constexpr int32_t kRegisterNoPendingCall = -4;

// Blocking RegisterWatchdog(name, pid, command, interval).
// Returns 0 (answer begins with "OK"); -5 no context; -9 call not built, answer
// not a string or not "OK"; kRegisterNotSent; kRegisterNoPendingCall; -1 no
// reply; -10 reply without arguments.
int32_t ms32_RegisterWatchdog(const BusContext* context);

// TriggerWatchdog(pid) signal from the caller's object path.
// Returns 0 (sent); -5 no context; -1 not built or not sent.
int32_t ms32_TriggerWatchdog(const BusContext* context);

// Blocking CancelWatchdog(pid).
// Returns 0 (answer begins with "OK"); -5 no context; -9 answer not a string or
// not "OK"; -1 call not built or sent, or no reply.
int32_t ms32_CancelWatchdog(const BusContext* context);

}  // namespace kmard
