// The one blocking call of this system's clients: send a method call, wait a
// bounded time for its reply and read the reply's first argument as a string.
#pragma once
#include <dbus/dbus.h>

#include <string>

#include "bus/dbus_ptr.h"

namespace kmard {

// How a blocking call ended.
enum class CallEnd {
  kAnswered,       // text holds the first argument of the reply
  kNotBuilt,       // there was no call message to send
  kNotSent,        // no connection, or the call could not be queued
  kNoPendingCall,  // the connection gave no pending call (disconnected)
  kNoReply,        // no reply within the time
  kNoArguments,    // the reply carries no argument
  kNotAString,     // its first argument is no string
};

struct StringReply {
  CallEnd end = CallEnd::kNotSent;
  std::string text;
};

// Sends call on connection and waits at most timeoutMs for the reply (a caller
// with a watchdog feeds it first for that long). An error reply carries its
// text as its first string, so it is kAnswered with that text.
StringReply CallForFirstString(DBusConnection* connection, MessagePtr call, int timeoutMs);

// The first argument of reply as a string: kAnswered with it, kNoReply
// without a reply, kNoArguments or kNotAString.
StringReply FirstString(DBusMessage* reply);

}  // namespace kmard
