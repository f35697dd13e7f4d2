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

}  // namespace

int32_t ms32_ReqDLPoolBasePath(char* path, uint32_t capacity, DBusConnection* connection, Logger& log) {
  if (path == nullptr || capacity == 0) return kStatusBadArgument;
  MessagePtr call(
      dbus_message_new_method_call("kyr.vel.rumbad", "/kyr/vel/rumbad/Object", "kyr.vel.rumbad", "GetBasePath"));
  if (!call) return Fail(kStatusBadArgument, "Can not create dbus message", log);
  const StringReply reply = CallForFirstString(connection, std::move(call), kBusCallTimeoutMs);
  switch (reply.end) {
    case CallEnd::kAnswered:
      break;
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
  if (strncmp(text, "ERROR", 5) == 0) return kStatusIpcError;
  const size_t length = strnlen(text, capacity - 1);
  memcpy(path, text, length);
  path[length] = '\0';
  return kStatusOk;
}

}  // namespace kmard
