#include "standin_bus.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kmard::standin {
namespace {

// volatile sig_atomic_t, so the handler's write is seen by Stopping() in the main loop.
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

// Flushes even when building the reply failed and reply is null, so messages already queued still
// go out.
void Send(DBusConnection* connection, MessagePtr reply) {
  if (reply) dbus_connection_send(connection, reply.get(), nullptr);
  dbus_connection_flush(connection);
}

}  // namespace

PrivateConnectionPtr ConnectAs(const char* program, const std::string& name) {
  BusError error;
  PrivateConnectionPtr connection(dbus_bus_get_private(DBUS_BUS_SYSTEM, error.get()));
  if (!connection) {
    fprintf(stderr, "%s: no system bus: %s\n", program, error.message());
    return nullptr;
  }
  // Otherwise libdbus may exit the process when the bus drops; the caller handles the failure
  // instead.
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  // With DO_NOT_QUEUE, a name held by another process yields a non-owner reply rather than a place
  // in the queue.
  const int reply = dbus_bus_request_name(connection.get(), name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, error.get());
  if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    // The error is set only on a failed request; an ordinary non-owner reply leaves it empty, so
    // the separator is printed only when set.
    fprintf(stderr, "%s: cannot own %s%s%s\n", program, name.c_str(), error.IsSet() ? ": " : "", error.message());
    return nullptr;
  }
  return connection;
}

void CatchStopSignals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool Stopping() { return g_stop != 0; }

void ReplyText(DBusConnection* connection, DBusMessage* call, const std::string& text) {
  MessagePtr reply(dbus_message_new_method_return(call));
  const char* p = text.c_str();
  if (reply) dbus_message_append_args(reply.get(), DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
  Send(connection, std::move(reply));
}

void ReplyNumber(DBusConnection* connection, DBusMessage* call, uint32_t number) {
  MessagePtr reply(dbus_message_new_method_return(call));
  const dbus_uint32_t v = number;
  if (reply) dbus_message_append_args(reply.get(), DBUS_TYPE_UINT32, &v, DBUS_TYPE_INVALID);
  Send(connection, std::move(reply));
}

void ReplyEmpty(DBusConnection* connection, DBusMessage* call) {
  Send(connection, MessagePtr(dbus_message_new_method_return(call)));
}

void ReplyUnknownMethod(DBusConnection* connection, DBusMessage* call) {
  Send(connection, MessagePtr(dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "no such method")));
}

void LateAnswers::Add(int64_t dueMs, DBusMessage* call, std::function<void(DBusMessage*)> answer) {
  // Takes an extra reference, so the call stays valid after its dispatch has finished.
  late_.push_back({dueMs, MessagePtr(dbus_message_ref(call)), std::move(answer)});
}

// Example: with limitMs 1000, nowMs 500 and entries due at 400 and 700, the first is answered and
// removed and 200 is returned.
int LateAnswers::AnswerDue(int64_t nowMs, int limitMs) {
  int64_t wait = limitMs;
  for (auto late = late_.begin(); late != late_.end();) {
    if (late->dueMs > nowMs) {
      wait = std::min(wait, late->dueMs - nowMs);
      ++late;
      continue;
    }
    late->answer(late->call.get());
    late = late_.erase(late);
  }
  return static_cast<int>(wait);
}

}  // namespace kmard::standin
