#include "daemon/dispatch.h"

#include <cstring>
#include <vector>

#include "bus/introspection.h"
#include "bus/presence.h"
#include "daemon/activate_job.h"
#include "jobconfig/methods/job_methods.h"

namespace kmard {
namespace {

using Handler = int32_t (*)(DBusMessage* message, BusContext* context);

int32_t AnswerWhoIsThere(DBusMessage*, BusContext* context) { return ms32_SendHello(context); }

struct Method {
  MethodDescription description;  // interface, member, argument and answer signatures
  Handler handler;
};

// The daemon's methods; their introspection data comes from this table too.
const Method kMethods[] = {
    {{kDaemonInterface, "CreateLogJob", "suuusu", "s"}, gs32_logger_create_job},
    {{kDaemonInterface, "AddLogVar", "ssssu", "s"}, gs32_logger_add_var_to_job},
    {{kDaemonInterface, "SetTimeTrigger", "su", "s"}, gs32_logger_add_trigger_time},
    {{kDaemonInterface, "SetLogMechanism", "sy", "s"}, gs32_logger_set_log_mechanism},
    {{kDaemonInterface, "SetEventCondition", "sssssuus", "s"}, gs32_logger_add_save_condition},
    {{kDaemonInterface, "SetSaveCondition", "sssssuus", "s"}, gs32_logger_add_save_condition},
    {{kDaemonInterface, "SetMasterSaveCondition", "sssssuus", "s"}, gs32_logger_add_master_save_condition},
    {{kDaemonInterface, "ActivateLogJob", "su", "s"}, gs32_logger_start_stop_datalogging},
};

const ObjectDescription& DaemonObject() {
  static const std::vector<MethodDescription> descriptions = [] {
    std::vector<MethodDescription> list;
    for (const Method& method : kMethods) list.push_back(method.description);
    return list;
  }();
  static const ObjectDescription object{"/kyr/vel/kmard/Object", descriptions.data(), descriptions.size()};
  return object;
}

bool Same(const char* a, const char* b) { return a != nullptr && strcmp(a, b) == 0; }

}  // namespace

bool DispatchMessage(DBusMessage* message, BusContext* context) {
  const int type = dbus_message_get_type(message);
  const char* interface = dbus_message_get_interface(message);
  const char* member = dbus_message_get_member(message);
  if (type == DBUS_MESSAGE_TYPE_SIGNAL) {
    if (!Same(interface, kBroadcastInterface) || !Same(member, "WhoIsThere")) return false;
    AnswerWhoIsThere(message, context);
    return true;
  }
  if (type != DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  // Served on any object path; a call without interface is taken by its member.
  for (const Method& method : kMethods) {
    if (Same(member, method.description.member) &&
        (interface == nullptr || Same(interface, method.description.interface))) {
      method.handler(message, context);
      return true;
    }
  }
  return AnswerStandardCall(context->connection, message, DaemonObject());
}

}  // namespace kmard
