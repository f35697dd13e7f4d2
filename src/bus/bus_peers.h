// Questions to the bus itself about the other connections on it.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kmard {

// Process id of the connection that owns name. Returns 0, or -9 with reason set.
int32_t BusNameOwnerPid(DBusConnection* connection, const std::string& name, uint32_t& pid, std::string& reason);

// Every name currently on the bus (unique and well-known). Returns 0 or -9.
int32_t ListBusNames(DBusConnection* connection, std::vector<std::string>& names);

}  // namespace kmard
