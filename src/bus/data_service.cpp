/*
 * Asks the rumbad service for its base path. The answer comes either through a PeerCall started by
 * RequestBasePath or through one blocking call in ms32_ReqDLPoolBasePath. Both reach BasePathOf,
 * which logs each failed call end and copies the answered text into the caller's buffer.
 */
#include "bus/data_service.h"

#include <unistd.h>

#include <cstring>

#include "bus/blocking_call.h"
#include "bus/bus_context.h"
#include "bus/dbus_ptr.h"
#include "common/logger.h"
#include "common/status.h"

namespace kmard {
namespace {

int32_t Fail(int32_t status, const char* reason, Logger& log) {
  log.Error("ms32_ReqDLPoolBasePath: %s", reason);
  return status;
}

MessagePtr NewBasePathCall() {
  return MessagePtr(
      dbus_message_new_method_call("kyr.vel.rumbad", "/kyr/vel/rumbad/Object", "kyr.vel.rumbad", "GetBasePath"));
}

}  // namespace

PeerCall RequestBasePath(DBusConnection* connection, int64_t nowMs) {
  return PeerCall::Send(connection, NewBasePathCall(), nowMs);
}

int32_t BasePathOf(const StringReply& reply, char* path, uint32_t capacity, Logger& log) {
  if (path == nullptr || capacity == 0) return kStatusBadArgument;
  // Each CallEnd other than kAnswered returns its status after one logged reason.
  switch (reply.end) {
    case CallEnd::kAnswered:
      break;
    case CallEnd::kNotBuilt:
      return Fail(kStatusBadArgument, "Can not create dbus message", log);
    case CallEnd::kNotSent:
      return Fail(kStatusBadArgument, "out of memory error", log);
    case CallEnd::kNoPendingCall:
      return Fail(kStatusBadArgument, "pendig call null error", log);
    case CallEnd::kNoReply:
      return Fail(kStatusBusError, "No reply error", log);
    case CallEnd::kNoArguments:
      return Fail(kStatusBusError, "reply has no arguments error", log);
    case CallEnd::kNotAString:
      return Fail(kStatusBusError, "reply is no string argument error", log);
  }
  const char* text = reply.text.c_str();
  // A reply starting with "ERROR" returns the IPC status and leaves path unchanged.
  if (strncmp(text, "ERROR", 5) == 0) return kStatusIpcError;
  // The text is cut to fit with its terminator: with capacity 4, "/data" is stored as "/da".
  const size_t length = strnlen(text, capacity - 1);
  memcpy(path, text, length);
  path[length] = '\0';
  return kStatusOk;
}

// Blocks for at most kBusCallTimeoutMs, unlike RequestBasePath, which only sends.
int32_t ms32_ReqDLPoolBasePath(char* path, uint32_t capacity, DBusConnection* connection, Logger& log) {
  if (path == nullptr || capacity == 0) return kStatusBadArgument;
  return BasePathOf(CallForFirstString(connection, NewBasePathCall(), kBusCallTimeoutMs), path, capacity, log);
}

}  // namespace kmard
