/*
 * Builds the supervisor's watchdog messages under the calling process's id, sends them, and maps
 * how each ended to a SupervisorResult. Helpers build the register and cancel calls and return
 * nothing when they fail. Those calls are then sent blocking through CallForFirstString, or, for a
 * registration, handed to PeerCall. The trigger signal and the non-blocking cancel are plain
 * sends, flushed at once. SupervisorResultOf turns a finished StringReply into a result, and
 * RegisterStatusNumber turns a registration result into the status number it is logged with.
 */
#include "bus/watchdog.h"

#include <unistd.h>

#include <cstring>

#include "bus/blocking_call.h"
#include "bus/dbus_ptr.h"
#include "common/status.h"

namespace kmard {

SupervisorResult SupervisorResultOf(const StringReply& reply) {
  switch (reply.end) {
    case CallEnd::kAnswered:
      // Only the first two characters are compared, so "OK" and "OK: registered" both count, while
      // "O" or an empty text does not.
      return reply.text.compare(0, 2, "OK") == 0 ? SupervisorResult::kOk : SupervisorResult::kRefused;
    case CallEnd::kNotBuilt:
      return SupervisorResult::kNotBuilt;
    case CallEnd::kNotSent:
      return SupervisorResult::kNotSent;
    case CallEnd::kNoPendingCall:
      return SupervisorResult::kNoPendingCall;
    case CallEnd::kNoReply:
      return SupervisorResult::kNoReply;
    case CallEnd::kNoArguments:
      return SupervisorResult::kNoArguments;
    case CallEnd::kNotAString:
      return SupervisorResult::kRefused;
  }
  // Reached for any CallEnd value the switch does not list, which is then treated as refused.
  return SupervisorResult::kRefused;
}

namespace {

// Sends call with a timeout of kBusCallTimeoutMs and checks that the first
// argument of the reply is a string beginning with "OK". An error reply carries
// its text as that string, so an absent supervisor is not "OK".
SupervisorResult CallSupervisor(DBusConnection* connection, MessagePtr call) {
  return SupervisorResultOf(CallForFirstString(connection, std::move(call), kBusCallTimeoutMs));
}

struct StatusNumber {
  SupervisorResult result;
  int32_t number;
};

// Each of the eight results has one entry; kNotBuilt and kRefused share kStatusBusError.
constexpr StatusNumber kRegisterNumbers[] = {
    {SupervisorResult::kOk, kStatusOk},
    {SupervisorResult::kNoContext, kStatusBadArgument},
    {SupervisorResult::kNotBuilt, kStatusBusError},
    {SupervisorResult::kRefused, kStatusBusError},
    {SupervisorResult::kNotSent, -2},
    {SupervisorResult::kNoPendingCall, -4},
    {SupervisorResult::kNoReply, kStatusFailure},
    {SupervisorResult::kNoArguments, kStatusInvalid},
};

MessagePtr NewSupervisorCall(const char* member) {
  return MessagePtr(dbus_message_new_method_call(kSupervisorName, kSupervisorPath, kSupervisorInterface, member));
}

// The RegisterWatchdog call of context; nothing when it cannot be built.
MessagePtr NewRegisterCall(const BusContext& context) {
  // The process id goes out as an unsigned 32-bit value, the same way in the register, cancel and
  // trigger messages.
  const dbus_uint32_t pid = static_cast<dbus_uint32_t>(getpid());
  MessagePtr call = NewSupervisorCall("RegisterWatchdog");
  const char* name = context.name.c_str();
  const char* command = context.watchdogCommand.c_str();
  const dbus_uint32_t interval = static_cast<dbus_uint32_t>(context.watchdogInterval);
  // libdbus ends the process on a text that is not UTF-8 instead of failing the
  // append; the command comes from the configuration file.
  if (!call || !dbus_validate_utf8(name, nullptr) || !dbus_validate_utf8(command, nullptr) ||
      !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_STRING, &command,
                                DBUS_TYPE_UINT32, &interval, DBUS_TYPE_INVALID)) {
    return nullptr;
  }
  return call;
}

// The CancelWatchdog call of the calling process; nothing when it cannot be built.
MessagePtr NewCancelCall() {
  const dbus_uint32_t pid = static_cast<dbus_uint32_t>(getpid());
  MessagePtr call = NewSupervisorCall("CancelWatchdog");
  if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID)) return nullptr;
  return call;
}

}  // namespace

// Linear search of kRegisterNumbers. Example: kNotSent gives -2, and a value not in the table
// falls back to kStatusBusError.
int32_t RegisterStatusNumber(SupervisorResult result) {
  for (const StatusNumber& entry : kRegisterNumbers) {
    if (entry.result == result) return entry.number;
  }
  return kStatusBusError;
}

SupervisorResult ms32_RegisterWatchdog(const BusContext* context) {
  if (context == nullptr) return SupervisorResult::kNoContext;
  // A name or command that is not UTF-8 ends here as kNotBuilt, before anything is sent.
  MessagePtr call = NewRegisterCall(*context);
  if (!call) return SupervisorResult::kNotBuilt;
  return CallSupervisor(context->connection, std::move(call));
}

PeerCall RegisterWatchdogLater(const BusContext& context, int64_t nowMs) {
  // A call that cannot be built reaches Send as an empty pointer, which yields a finished PeerCall
  // with kNotBuilt. SupervisorResultOf then gives kNotBuilt without a separate check here.
  return PeerCall::Send(context.connection, NewRegisterCall(context), nowMs);
}

SupervisorResult ms32_CancelWatchdog(const BusContext* context) {
  if (context == nullptr) return SupervisorResult::kNoContext;
  MessagePtr call = NewCancelCall();
  if (!call) return SupervisorResult::kNotBuilt;
  return CallSupervisor(context->connection, std::move(call));
}

SupervisorResult SendCancelWatchdog(const BusContext& context) {
  MessagePtr call = NewCancelCall();
  if (!call) return SupervisorResult::kNotBuilt;
  // No reply is waited for (no serial is asked back), so any answer arrives as an ordinary message
  // for the loop.
  if (context.connection == nullptr || !dbus_connection_send(context.connection, call.get(), nullptr)) {
    return SupervisorResult::kNotSent;
  }
  // Flushing writes the queued message out before returning instead of leaving it in the outgoing
  // queue.
  dbus_connection_flush(context.connection);
  return SupervisorResult::kOk;
}

SupervisorResult ms32_TriggerWatchdog(const BusContext* context) {
  if (context == nullptr) return SupervisorResult::kNoContext;
  const std::string path = ObjectPathOf(context->name);
  // The signal goes out from the caller's own object path, derived from its name, on the
  // supervisor's interface.
  MessagePtr signal(dbus_message_new_signal(path.c_str(), kSupervisorInterface, "TriggerWatchdog"));
  const dbus_uint32_t pid = static_cast<dbus_uint32_t>(getpid());
  if (!signal || !dbus_message_append_args(signal.get(), DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID)) {
    return SupervisorResult::kNotBuilt;
  }
  if (context->connection == nullptr || !dbus_connection_send(context->connection, signal.get(), nullptr)) {
    return SupervisorResult::kNotSent;
  }
  dbus_connection_flush(context->connection);
  return SupervisorResult::kOk;
}

}  // namespace kmard
