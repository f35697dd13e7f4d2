#include "bus/data_service.h"

#include <unistd.h>

#include <cstring>

#include "bus/bus_context.h"
#include "bus/dbus_ptr.h"
#include "common/diag_log.h"
#include "common/heartbeat.h"
#include "common/status.h"

namespace kmard {
namespace {

int32_t Fail(int32_t status, const char* reason) {
  LogFormatted("%d: ms32_ReqDLPoolBasePath: %s", getpid(), reason);
  return status;
}

}  // namespace

int32_t ms32_ReqDLPoolBasePath(char* path, uint32_t capacity, DBusConnection* connection) {
  if (path == nullptr || capacity == 0) return kStatusBadArgument;
  MessagePtr call(
      dbus_message_new_method_call("kyr.vel.rumbad", "/kyr/vel/rumbad/Object", "kyr.vel.rumbad", "GetBasePath"));
  if (!call) return Fail(kStatusBadArgument, "Can not create dbus message");
  DBusPendingCall* rawPending = nullptr;
  if (connection == nullptr ||
      !dbus_connection_send_with_reply(connection, call.get(), &rawPending, kBusCallTimeoutMs)) {
    return Fail(kStatusBadArgument, "out of memory error");
  }
  PendingCallPtr pending(rawPending);
  if (!pending) return Fail(kStatusBadArgument, "pendig call null error");
  dbus_connection_flush(connection);
  call.reset();
  Heartbeat(kBusCallTimeoutMs);
  dbus_pending_call_block(pending.get());
  MessagePtr reply(dbus_pending_call_steal_reply(pending.get()));
  if (!reply) return Fail(kStatusBusError, "No reply error");
  pending.reset();
  DBusMessageIter args;
  if (!dbus_message_iter_init(reply.get(), &args)) return Fail(kStatusBusError, "reply has no arguments error");
  if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) {
    return Fail(kStatusBusError, "reply is no string argument error");
  }
  const char* text = nullptr;
  dbus_message_iter_get_basic(&args, &text);
  if (strncmp(text, "ERROR", 5) == 0) return kStatusIpcError;
  const size_t length = strnlen(text, capacity - 1);
  memcpy(path, text, length);
  path[length] = '\0';
  return kStatusOk;
}

}  // namespace kmard
