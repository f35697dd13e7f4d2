#include "daemon/dispatch.h"

#include <cstring>

#include "bus/presence.h"
#include "jobconfig/methods/job_methods.h"

namespace kmard {
namespace {

using Handler = int32_t (*)(DBusMessage* message, BusContext* context);

int32_t AnswerWhoIsThere(DBusMessage*, BusContext* context) { return ms32_SendHello(context); }

struct Route {
  int type;
  const char* interface;
  const char* member;
  Handler handler;  // nullptr: not served, the caller gets no answer
};

// Order matters: the first match wins.
const Route kRoutes[] = {
    {DBUS_MESSAGE_TYPE_SIGNAL, kBroadcastInterface, "WhoIsThere", AnswerWhoIsThere},
    {DBUS_MESSAGE_TYPE_METHOD_CALL, kDaemonInterface, "CreateLogJob", gs32_logger_create_job},
    {DBUS_MESSAGE_TYPE_METHOD_CALL, kDaemonInterface, "AddLogVar", gs32_logger_add_var_to_job},
    {DBUS_MESSAGE_TYPE_METHOD_CALL, kDaemonInterface, "SetTimeTrigger", gs32_logger_add_trigger_time},
    {DBUS_MESSAGE_TYPE_METHOD_CALL, kDaemonInterface, "SetLogMechanism", gs32_logger_set_log_mechanism},
    {DBUS_MESSAGE_TYPE_METHOD_CALL, kDaemonInterface, "SetEventCondition", gs32_logger_add_save_condition},
    {DBUS_MESSAGE_TYPE_METHOD_CALL, kDaemonInterface, "SetSaveCondition", gs32_logger_add_save_condition},
    {DBUS_MESSAGE_TYPE_METHOD_CALL, kDaemonInterface, "SetMasterSaveCondition", gs32_logger_add_master_save_condition},
    {DBUS_MESSAGE_TYPE_METHOD_CALL, kDaemonInterface, "ActivateLogJob", gs32_logger_start_stop_datalogging},
};

bool Same(const char* a, const char* b) { return a != nullptr && strcmp(a, b) == 0; }

}  // namespace

bool DispatchMessage(DBusMessage* message, BusContext* context) {
  const int type = dbus_message_get_type(message);
  const char* interface = dbus_message_get_interface(message);
  const char* member = dbus_message_get_member(message);
  for (const Route& route : kRoutes) {
    if (route.type == type && Same(interface, route.interface) && Same(member, route.member)) {
      if (route.handler != nullptr) route.handler(message, context);
      return true;
    }
  }
  return false;
}

}  // namespace kmard
