#include "bus/presence.h"

#include <string>

#include "bus/dbus_ptr.h"
#include "common/status.h"

namespace kmard {
namespace {

int32_t Broadcast(const BusContext* context, const char* member) {
  if (context == nullptr) return kStatusBadArgument;
  const std::string path = ObjectPathOf(context->name);
  // libdbus aborts the process on an invalid text instead of failing, so the
  // texts are checked first (the path is always valid).
  MessagePtr signal(dbus_message_new_signal(path.c_str(), kBroadcastInterface, member));
  if (!signal) return kStatusFailure;
  const char* texts[] = {context->name.c_str(), context->version.c_str(), context->info.c_str(),
                         context->description.c_str()};
  for (const char* text : texts) {
    if (!dbus_validate_utf8(text, nullptr) ||
        !dbus_message_append_args(signal.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
      return kStatusInvalid;
    }
  }
  if (context->connection == nullptr || !dbus_connection_send(context->connection, signal.get(), nullptr)) {
    return kStatusFailure;
  }
  dbus_connection_flush(context->connection);
  return kStatusOk;
}

}  // namespace

int32_t ms32_SendHello(const BusContext* context) { return Broadcast(context, "HELLO"); }

int32_t ms32_SendGoodbye(const BusContext* context) { return Broadcast(context, "GOODBYE"); }

}  // namespace kmard
