/*
 * Sends calls to the bus daemon itself through CallBus, which blocks for at most
 * kBusCallTimeoutMs. It is used to ask which process owns a name and to list every name on the
 * bus.
 */
#include "bus/bus_peers.h"

#include "bus/bus_context.h"
#include "bus/dbus_ptr.h"
#include "common/status.h"

namespace kmard {
namespace {

// Calls a method of the bus itself with one optional string argument.
MessagePtr CallBus(DBusConnection* connection, const char* member, const char* argument, BusError& error) {
  MessagePtr call(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, member));
  // Returns null without sending when there is no message or no connection.
  if (!call || connection == nullptr) return nullptr;
  if (argument != nullptr && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID)) {
    return nullptr;
  }
  return MessagePtr(dbus_connection_send_with_reply_and_block(connection, call.get(), kBusCallTimeoutMs, error.get()));
}

}  // namespace

int32_t BusNameOwnerPid(DBusConnection* connection, const std::string& name, uint32_t& pid, std::string& reason) {
  // The name is checked before any call, so a malformed name never reaches the bus.
  if (!dbus_validate_bus_name(name.c_str(), nullptr)) {
    reason = "invalid bus name";
    return kStatusBusError;
  }
  BusError error;
  MessagePtr reply = CallBus(connection, "GetConnectionUnixProcessID", name.c_str(), error);
  dbus_uint32_t value = 0;
  if (!reply || !dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID)) {
    // "no answer" covers a failed call that left no bus error, such as a null connection.
    reason = error.IsSet() ? error.message() : "no answer";
    return kStatusBusError;
  }
  pid = value;
  return kStatusOk;
}

// Names are appended to the vector, which is not cleared first.
int32_t ListBusNames(DBusConnection* connection, std::vector<std::string>& names) {
  BusError error;
  MessagePtr reply = CallBus(connection, "ListNames", nullptr, error);
  if (!reply) return kStatusBusError;
  DBusMessageIter args;
  if (!dbus_message_iter_init(reply.get(), &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) {
    return kStatusBusError;
  }
  DBusMessageIter item;
  dbus_message_iter_recurse(&args, &item);
  // Reading stops at the end of the array or at the first element that is not a string.
  while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING) {
    const char* text = nullptr;
    dbus_message_iter_get_basic(&item, &text);
    names.emplace_back(text);
    dbus_message_iter_next(&item);
  }
  return kStatusOk;
}

}  // namespace kmard
