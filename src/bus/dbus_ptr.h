// Ownership of libdbus objects: every new reference is held by one of these.
#pragma once
#include <dbus/dbus.h>

#include <memory>

namespace kmard {

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
struct PendingCallUnref {
  void operator()(DBusPendingCall* p) const { dbus_pending_call_unref(p); }
};
// A private connection is closed before its last reference goes.
struct PrivateConnectionClose {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
// The shared connection is never closed, only released.
struct SharedConnectionUnref {
  void operator()(DBusConnection* c) const { dbus_connection_unref(c); }
};

using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;
using PendingCallPtr = std::unique_ptr<DBusPendingCall, PendingCallUnref>;
using PrivateConnectionPtr = std::unique_ptr<DBusConnection, PrivateConnectionClose>;
using SharedConnectionPtr = std::unique_ptr<DBusConnection, SharedConnectionUnref>;

// A DBusError that frees itself.
class BusError {
 public:
  BusError() { dbus_error_init(&error_); }
  ~BusError() { dbus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  DBusError* get() { return &error_; }
  bool IsSet() const { return dbus_error_is_set(&error_) != 0; }
  const char* message() const { return error_.message != nullptr ? error_.message : ""; }

 private:
  DBusError error_;
};

}  // namespace kmard
