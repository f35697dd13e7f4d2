/*
 * Routes one incoming bus message. A WhoIsThere signal on the broadcast interface is answered with
 * a HELLO. Every other non-signal message goes to a single static method table that binds each
 * daemon method to its signature, argument names, argument rules and handler. The table also
 * carries the daemon's property list, so methods and properties are served and introspected from
 * the same data. A MethodContext built for each message gives the handlers the bus, configuration,
 * host, log and peer waits.
 */
#include "daemon/dispatch.h"

#include <cstring>

#include "bus/method_table.h"
#include "bus/presence.h"
#include "daemon/activate_job.h"
#include "daemon/daemon_properties.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"

namespace kmard {
namespace {

// The comparison's and the concatenation's rules after the three names of the variable.
const std::vector<ArgRule> kConditionRules = {
    kJobNameRule, kDatapoolNameRule, kListNameRule, kVariableNameRule, kLogicRule, {}, {}, kConcatenationRule};
// There is one rule per in-argument, in this order, up to concatenation. The two empty rules leave
// hysteresis and threshold unchecked, and answer, the reply, has none.
constexpr const char* kConditionNames = "job datapool list variable operator hysteresis threshold concatenation answer";

// The daemon's methods; their introspection data comes from this table too.
// SetEventCondition and SetSaveCondition are one method under two names.
const MethodTable<MethodContext>& DaemonMethods() {
  // This is a function-local static, so it is built on the first dispatch and reused for every
  // later message.
  static const MethodTable<MethodContext> table(
      {
          {{kDaemonInterface, "CreateLogJob", "suuusu", "s",
            "job format max_size timestamp comment sample_time_ms answer"},
           "gs32_logger_create_job",
           {kJobNameRule, kLogFormatRule, {}, {}, {}, kBasicSampleTimeRule},
           CreateLogJob},
          {{kDaemonInterface, "AddLogVar", "ssssu", "s", "job datapool list variable hysteresis answer"},
           "gs32_logger_add_var_to_job",
           {kJobNameRule, kDatapoolNameRule, kListNameRule, kVariableNameRule},
           AddLogVar},
          {{kDaemonInterface, "SetTimeTrigger", "su", "s", "job trigger_time_ms answer"},
           "gs32_logger_add_trigger_time",
           {kJobNameRule, kTriggerTimeRule},
           SetTimeTrigger},
          {{kDaemonInterface, "SetLogMechanism", "sy", "s", "job mechanism answer"},
           "gs32_logger_set_log_mechanism",
           {kJobNameRule, kLogMechanismRule},
           SetLogMechanism},
          {{kDaemonInterface, "SetEventCondition", "sssssuus", "s", kConditionNames},
           "gs32_logger_add_save_condition",
           kConditionRules,
           AddSaveCondition},
          {{kDaemonInterface, "SetSaveCondition", "sssssuus", "s", kConditionNames},
           "gs32_logger_add_save_condition",
           kConditionRules,
           AddSaveCondition},
          {{kDaemonInterface, "SetMasterSaveCondition", "sssssuus", "s", kConditionNames},
           "gs32_logger_add_master_save_condition",
           kConditionRules,
           AddMasterSaveCondition},
          {{kDaemonInterface, "ActivateLogJob", "su", "s", "job start answer"},
           "gs32_logger_start_stop_datalogging",
           {kJobNameRule, kStartStopFlagRule},
           ActivateLogJob},
      },
      ReadFailure::kAnswer, DaemonProperties());
  return table;
}

// A null name, from a message without an interface or member, never matches.
bool Same(const char* a, const char* b) { return a != nullptr && strcmp(a, b) == 0; }

}  // namespace

bool DispatchMessage(DBusMessage* message, JobHost& host, PeerWaits& peers) {
  MethodContext context{host.bus(), host.config(), host, host.log(), peers};
  // Signals never reach the method table. Any signal other than WhoIsThere returns false,
  // unhandled.
  if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL) {
    if (!Same(dbus_message_get_interface(message), kBroadcastInterface) ||
        !Same(dbus_message_get_member(message), "WhoIsThere")) {
      return false;
    }
    ms32_SendHello(&context.bus);
    return true;
  }
  // Every non-signal message, including calls for other interfaces, goes to Serve, and its result
  // is the result here.
  return DaemonMethods().Serve(context.bus.connection, message, "/kyr/vel/kmard/Object", context, context.log);
}

}  // namespace kmard
