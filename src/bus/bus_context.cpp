#include "bus/bus_context.h"

#include "bus/dbus_ptr.h"
#include "common/status.h"

namespace kmard {

std::string BusNameOf(const std::string& nameWord) { return "kyr.vel." + nameWord; }

std::string ObjectPathOf(const std::string& nameWord) { return "/kyr/vel/" + nameWord + "/Object"; }

bool UsableObjectPath(const std::string& nameWord) {
  const std::string path = ObjectPathOf(nameWord);
  return path.size() < 256 && dbus_validate_path(path.c_str(), nullptr);
}

int32_t ms32_DBusConnect(BusContext* context) {
  if (context == nullptr) return kStatusBadArgument;
  BusError error;
  context->connection = dbus_bus_get(DBUS_BUS_SYSTEM, error.get());
  if (context->connection == nullptr) return kStatusBusError;
  // A lost bus ends the main loop through the shutdown, not inside the library.
  dbus_connection_set_exit_on_disconnect(context->connection, FALSE);
  BusError nameError;
  int reply = dbus_bus_request_name(context->connection, BusNameOf(context->name).c_str(),
                                    DBUS_NAME_FLAG_REPLACE_EXISTING, nameError.get());
  return reply == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER ? kStatusOk : kStatusInvalid;
}

}  // namespace kmard
