#include "bus/watchdog.h"

#include <unistd.h>

#include <cstring>

#include "bus/blocking_call.h"
#include "bus/dbus_ptr.h"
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

constexpr CallStatuses kRegisterStatuses{kStatusBusError, kRegisterNotSent, kRegisterNoPendingCall, kStatusFailure,
                                         kStatusInvalid};
constexpr CallStatuses kCancelStatuses{kStatusFailure, kStatusFailure, kStatusFailure, kStatusFailure, kStatusBusError};

// Sends call with a timeout of kBusCallTimeoutMs and checks that the first
// argument of the reply is a string beginning with "OK". An error reply carries
// its text as that string, so an absent supervisor is not "OK".
int32_t CallSupervisor(DBusConnection* connection, MessagePtr call, const CallStatuses& statuses) {
  const StringReply reply = CallForFirstString(connection, std::move(call), kBusCallTimeoutMs);
  switch (reply.end) {
    case CallEnd::kAnswered:
      return reply.text.compare(0, 2, "OK") == 0 ? kStatusOk : kStatusBusError;
    case CallEnd::kNotSent:
      return statuses.notSent;
    case CallEnd::kNoPendingCall:
      return statuses.noPending;
    case CallEnd::kNoReply:
      return statuses.noReply;
    case CallEnd::kNoArguments:
      return statuses.noArguments;
    case CallEnd::kNotAString:
      return kStatusBusError;
  }
  return kStatusBusError;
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
      !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_STRING, &command,
                                DBUS_TYPE_UINT32, &interval, DBUS_TYPE_INVALID)) {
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
