#include "bus/watchdog.h"

#include <unistd.h>

#include <cstring>

#include "bus/dbus_ptr.h"
#include "common/heartbeat.h"
#include "common/status.h"

namespace kmard {
namespace {

// Failure statuses of one blocking call; they differ between register and cancel.
struct CallStatuses {
  int32_t notBuilt;
  int32_t notSent;
  int32_t noPending;
  int32_t noReply;
  int32_t noArguments;
};

constexpr CallStatuses kRegisterStatuses{kStatusBusError, -2, -4, kStatusFailure, kStatusInvalid};
constexpr CallStatuses kCancelStatuses{kStatusFailure, kStatusFailure, kStatusFailure, kStatusFailure,
                                       kStatusBusError};

// Sends call with a timeout of kBusCallTimeoutMs and checks that the first
// argument of the reply is a string beginning with "OK". An error reply carries
// its text as that string, so an absent supervisor is not "OK".
int32_t CallSupervisor(DBusConnection* connection, MessagePtr call, const CallStatuses& statuses) {
  DBusPendingCall* rawPending = nullptr;
  if (connection == nullptr ||
      !dbus_connection_send_with_reply(connection, call.get(), &rawPending, kBusCallTimeoutMs)) {
    return statuses.notSent;
  }
  PendingCallPtr pending(rawPending);
  dbus_connection_flush(connection);
  call.reset();
  if (!pending) return statuses.noPending;
  Heartbeat(kBusCallTimeoutMs);
  dbus_pending_call_block(pending.get());
  MessagePtr reply(dbus_pending_call_steal_reply(pending.get()));
  pending.reset();
  if (!reply) return statuses.noReply;
  DBusMessageIter args;
  if (!dbus_message_iter_init(reply.get(), &args)) return statuses.noArguments;
  if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) return kStatusBusError;
  const char* text = nullptr;
  dbus_message_iter_get_basic(&args, &text);
  return strncmp(text, "OK", 2) == 0 ? kStatusOk : kStatusBusError;
}

MessagePtr NewSupervisorCall(const char* member) {
  return MessagePtr(dbus_message_new_method_call(kSupervisorName, kSupervisorPath, kSupervisorInterface, member));
}

}  // namespace

int32_t ms32_RegisterWatchdog(const BusContext* context) {
  if (context == nullptr) return kStatusBadArgument;
  const dbus_uint32_t pid = static_cast<dbus_uint32_t>(getpid());
  MessagePtr call = NewSupervisorCall("RegisterWatchdog");
  const char* name = context->name.c_str();
  const char* command = context->watchdogCommand.c_str();
  const dbus_uint32_t interval = static_cast<dbus_uint32_t>(context->watchdogInterval);
  // libdbus ends the process on a text that is not UTF-8 instead of failing the
  // append; the command comes from the configuration file.
  if (!call || !dbus_validate_utf8(name, nullptr) || !dbus_validate_utf8(command, nullptr) ||
      !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_STRING,
                                &command, DBUS_TYPE_UINT32, &interval, DBUS_TYPE_INVALID)) {
    return kRegisterStatuses.notBuilt;
  }
  return CallSupervisor(context->connection, std::move(call), kRegisterStatuses);
}

int32_t ms32_CancelWatchdog(const BusContext* context) {
  if (context == nullptr) return kStatusBadArgument;
  const dbus_uint32_t pid = static_cast<dbus_uint32_t>(getpid());
  MessagePtr call = NewSupervisorCall("CancelWatchdog");
  if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID)) {
    return kCancelStatuses.notBuilt;
  }
  return CallSupervisor(context->connection, std::move(call), kCancelStatuses);
}

int32_t ms32_TriggerWatchdog(const BusContext* context) {
  if (context == nullptr) return kStatusBadArgument;
  const std::string path = ObjectPathOf(context->name);
  MessagePtr signal(dbus_message_new_signal(path.c_str(), kSupervisorInterface, "TriggerWatchdog"));
  const dbus_uint32_t pid = static_cast<dbus_uint32_t>(getpid());
  if (!signal || !dbus_message_append_args(signal.get(), DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID)) {
    return kStatusFailure;
  }
  if (context->connection == nullptr || !dbus_connection_send(context->connection, signal.get(), nullptr)) {
    return kStatusFailure;
  }
  dbus_connection_flush(context->connection);
  return kStatusOk;
}

}  // namespace kmard
