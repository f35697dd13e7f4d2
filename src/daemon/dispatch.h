// Routes each incoming bus message to its handler.
#pragma once
#include <dbus/dbus.h>

#include "bus/bus_context.h"

namespace kmard {

// Hands message to the first matching entry of the daemon's table; a message
// that matches none is left without any answer. Returns true when one matched.
bool DispatchMessage(DBusMessage* message, BusContext* context);

}  // namespace kmard
