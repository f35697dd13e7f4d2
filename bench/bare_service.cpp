// The cheapest bus service there is, the baseline of the daemon's figures: it
// owns a name on the system bus (DBUS_SYSTEM_BUS_ADDRESS), answers every method
// call with one string and otherwise blocks in libdbus without a timeout. Its
// round trip, its system calls per call, its wake-ups and its memory are what a
// service costs before it does anything.
//   bare_service [NAME]   (default kyr.vel.benchecho); prints "ready" once it owns NAME
#include <dbus/dbus.h>

#include <cstdio>

#include "bus/dbus_ptr.h"

namespace {

DBusHandlerResult Answer(DBusConnection* connection, DBusMessage* call, void*) {
  if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const kmard::MessagePtr reply(dbus_message_new_method_return(call));
  const char* text = "OK";
  if (reply != nullptr && dbus_message_append_args(reply.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
    dbus_connection_send(connection, reply.get(), nullptr);
  }
  return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "kyr.vel.benchecho";
  kmard::BusError error;
  const kmard::SharedConnectionPtr connection(dbus_bus_get(DBUS_BUS_SYSTEM, error.get()));
  if (connection == nullptr) {
    fprintf(stderr, "bare_service: %s\n", error.message());
    return 1;
  }
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  if (dbus_bus_request_name(connection.get(), name, DBUS_NAME_FLAG_DO_NOT_QUEUE, error.get()) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    fprintf(stderr, "bare_service: cannot own %s %s\n", name, error.message());
    return 1;
  }
  dbus_connection_add_filter(connection.get(), Answer, nullptr, nullptr);
  printf("ready\n");
  fflush(stdout);
  while (dbus_connection_read_write_dispatch(connection.get(), -1)) {
  }
  return 0;
}
