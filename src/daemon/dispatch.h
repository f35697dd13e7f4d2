// Routes each incoming bus message to its handler.
#pragma once
#include <dbus/dbus.h>

#include "jobprocess/service/job_start.h"

namespace kmard {

// Hands a WhoIsThere broadcast or a call of one of the daemon's methods to its
// handler; answers the standard interfaces (Introspectable, Peer) and a call of
// anything else with the standard error at once. Other signals are left alone.
// Returns true when the message was handled or answered.
bool DispatchMessage(DBusMessage* message, JobHost& host);

}  // namespace kmard
