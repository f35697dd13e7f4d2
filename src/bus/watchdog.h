// Client of the device supervisor (kyr.vel.gresd): registration, triggers and
// cancellation of a process's watchdog, each under the calling process's id.
#pragma once
#include <cstdint>

#include "bus/bus_context.h"
#include "bus/peer_call.h"

namespace kmard {

constexpr const char* kSupervisorName = "kyr.vel.gresd";
constexpr const char* kSupervisorPath = "/kyr/vel/gresd/Object";
constexpr const char* kSupervisorInterface = "kyr.vel.gresd";

// How a call or signal to the supervisor ended.
enum class SupervisorResult {
  kOk,             // answered with a text beginning with "OK", or the signal sent
  kNoContext,      // no bus context
  kNotBuilt,       // the message could not be built (or a text is not UTF-8)
  kRefused,        // answered otherwise: not "OK", not a string, or an error reply
  kNotSent,        // no connection, or the message could not be queued
  kNoPendingCall,  // the connection gave no pending call (disconnected)
  kNoReply,        // no reply within the bus-call timeout
  kNoArguments,    // the reply carries no argument
};

// The number a registration's result is logged with (0, -5, -9, -2, -4, -1, -10).
int32_t RegisterStatusNumber(SupervisorResult result);

// Blocking RegisterWatchdog(name, pid, command, interval).
SupervisorResult ms32_RegisterWatchdog(const BusContext* context);

// The same call, sent without waiting for the answer; SupervisorResultOf
// reads it once the call is done (kNotBuilt at once when it cannot be built).
PeerCall RegisterWatchdogLater(const BusContext& context, int64_t nowMs);

// The result of a register or cancel call that is done.
SupervisorResult SupervisorResultOf(const StringReply& reply);

// TriggerWatchdog(pid) signal from the caller's object path: kOk, kNoContext,
// kNotBuilt or kNotSent.
SupervisorResult ms32_TriggerWatchdog(const BusContext* context);

// Blocking CancelWatchdog(pid).
SupervisorResult ms32_CancelWatchdog(const BusContext* context);

// CancelWatchdog(pid) sent without waiting for its answer (which the loop
// drops): for a registration given up on, which the supervisor may still
// accept after its caller stopped waiting. kOk once sent, kNotBuilt or kNotSent.
SupervisorResult SendCancelWatchdog(const BusContext& context);

}  // namespace kmard
