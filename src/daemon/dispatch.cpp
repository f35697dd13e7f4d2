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
using HostHandler = int32_t (*)(DBusMessage* message, JobHost& host);

int32_t AnswerWhoIsThere(DBusMessage*, BusContext* context) { return ms32_SendHello(context); }

struct Method {
  MethodDescription description;  // interface, member, argument and answer signatures
  Handler handler;
  HostHandler hostHandler;  // instead of handler: a method that starts or stops jobs
};

// The daemon's methods; their introspection data comes from this table too.
const Method kMethods[] = {
    {{kDaemonInterface, "CreateLogJob", "suuusu", "s"}, gs32_logger_create_job, nullptr},
    {{kDaemonInterface, "AddLogVar", "ssssu", "s"}, gs32_logger_add_var_to_job, nullptr},
    {{kDaemonInterface, "SetTimeTrigger", "su", "s"}, gs32_logger_add_trigger_time, nullptr},
    {{kDaemonInterface, "SetLogMechanism", "sy", "s"}, gs32_logger_set_log_mechanism, nullptr},
    {{kDaemonInterface, "SetEventCondition", "sssssuus", "s"}, gs32_logger_add_save_condition, nullptr},
    {{kDaemonInterface, "SetSaveCondition", "sssssuus", "s"}, gs32_logger_add_save_condition, nullptr},
    {{kDaemonInterface, "SetMasterSaveCondition", "sssssuus", "s"}, gs32_logger_add_master_save_condition, nullptr},
    {{kDaemonInterface, "ActivateLogJob", "su", "s"}, nullptr, gs32_logger_start_stop_datalogging},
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

bool DispatchMessage(DBusMessage* message, JobHost& host) {
  BusContext* context = &host.bus();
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
      if (method.hostHandler != nullptr) {
        method.hostHandler(message, host);
      } else {
        method.handler(message, context);
      }
      return true;
    }
  }
  return AnswerStandardCall(context->connection, message, DaemonObject());
}

}  // namespace kmard
