// Routes each incoming bus message to its handler.
#pragma once
#include <dbus/dbus.h>

#include "jobprocess/service/job_start.h"

namespace kmard {

// Answers a WhoIsThere broadcast with HELLO, and serves a call of one of the
// daemon's methods, of the standard interfaces (Introspectable, Peer) or of
// anything else (the standard error) on any object path. Other signals are left
// alone. Returns true when the message was handled or answered.
bool DispatchMessage(DBusMessage* message, JobHost& host);

}  // namespace kmard
