#include "bus/bus_context.h"

#include "bus/bus_peers.h"
#include "bus/dbus_ptr.h"
#include "common/status.h"

namespace kmard {

namespace {

// Why the name was not ours: the bus's error text, or the owner's process id.
std::string NameRefusal(DBusConnection* connection, const std::string& name, BusError& error) {
  if (error.IsSet()) return name + ": " + error.message();
  uint32_t pid = 0;
  std::string why;
  if (BusNameOwnerPid(connection, name, pid, why) != kStatusOk) return name + ": name not owned (" + why + ")";
  return name + ": name already owned by pid " + std::to_string(pid);
}

}  // namespace

int32_t ms32_DBusConnect(BusContext* context, std::string* reason) {
  if (context == nullptr) return kStatusBadArgument;
  BusError error;
  context->connection = dbus_bus_get(DBUS_BUS_SYSTEM, error.get());
  if (context->connection == nullptr) {
    if (reason != nullptr) *reason = std::string("no bus: ") + (error.IsSet() ? error.message() : "unknown error");
    return kStatusBusError;
  }
  // A lost bus ends the main loop through the shutdown, not inside the library.
  dbus_connection_set_exit_on_disconnect(context->connection, FALSE);
  BusError nameError;
  int reply = dbus_bus_request_name(context->connection, BusNameOf(context->name).c_str(),
                                    DBUS_NAME_FLAG_REPLACE_EXISTING, nameError.get());
  if (reply == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return kStatusOk;
  if (reason != nullptr) *reason = NameRefusal(context->connection, BusNameOf(context->name), nameError);
  return kStatusInvalid;
}

}  // namespace kmard
