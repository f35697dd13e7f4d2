// Routes each incoming bus message to its handler.
#pragma once
#include <dbus/dbus.h>

#include "jobconfig/methods/job_methods.h"
#include "daemon/jobs/job_start.h"

namespace kmard {

// Answers a WhoIsThere broadcast with HELLO, and serves a call of one of the
// daemon's methods, of the standard interfaces (Introspectable, Peer) or of
// anything else (the standard error) on any object path. Other signals are left
// alone. A method that waits for a peer leaves its call with peers. Returns
// true when the message was handled or answered (or taken to be answered).
bool DispatchMessage(DBusMessage* message, JobHost& host, PeerWaits& peers);

}  // namespace kmard
