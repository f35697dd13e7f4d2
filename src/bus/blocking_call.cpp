/*
 * CallForFirstString sends one call, blocks on its pending call until a reply or the timeout, and
 * passes the stolen reply to FirstString. FirstString sorts a reply into a StringReply end code.
 */
#include "bus/blocking_call.h"

namespace kmard {

StringReply CallForFirstString(DBusConnection* connection, MessagePtr call, int timeoutMs) {
  StringReply result;
  DBusPendingCall* rawPending = nullptr;
  if (!call) {
    result.end = CallEnd::kNotBuilt;
    return result;
  }
  // A failed send keeps the default end, kNotSent.
  if (connection == nullptr || !dbus_connection_send_with_reply(connection, call.get(), &rawPending, timeoutMs)) {
    return result;
  }
  PendingCallPtr pending(rawPending);
  dbus_connection_flush(connection);
  // The call message is no longer needed once queued and flushed.
  call.reset();
  if (!pending) {
    result.end = CallEnd::kNoPendingCall;
    return result;
  }
  dbus_pending_call_block(pending.get());
  MessagePtr reply(dbus_pending_call_steal_reply(pending.get()));
  pending.reset();
  // A timed-out pending call leaves reply null, which FirstString reports as kNoReply.
  return FirstString(reply.get());
}

StringReply FirstString(DBusMessage* reply) {
  StringReply result;
  DBusMessageIter args;
  if (reply == nullptr) {
    result.end = CallEnd::kNoReply;
  } else if (!dbus_message_iter_init(reply, &args)) {
    result.end = CallEnd::kNoArguments;
  } else if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) {
    result.end = CallEnd::kNotAString;
  } else {
    const char* text = nullptr;
    dbus_message_iter_get_basic(&args, &text);
    result.end = CallEnd::kAnswered;
    result.text = text;
  }
  return result;
}

}  // namespace kmard
