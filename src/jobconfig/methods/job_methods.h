// The daemon's bus methods that create and edit log jobs. Each reads its
// arguments, does its work and answers with exactly one string: "OK" or an
// error text. Each returns 0 when the answer was sent, -9 when it was not.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>

#include "bus/bus_context.h"

namespace kmard {

// CreateLogJob(name, format, memory size, time stamp, comment, basic sample time)
int32_t gs32_logger_create_job(DBusMessage* message, BusContext* context);

// AddLogVar(name, datapool, list, variable, save hysteresis)
int32_t gs32_logger_add_var_to_job(DBusMessage* message, BusContext* context);

// SetSaveCondition and SetEventCondition(name, datapool, list, variable,
// comparison, hysteresis, threshold, concatenation)
int32_t gs32_logger_add_save_condition(DBusMessage* message, BusContext* context);

// SetMasterSaveCondition, with the arguments of SetSaveCondition
int32_t gs32_logger_add_master_save_condition(DBusMessage* message, BusContext* context);

// SetTimeTrigger(name, trigger interval in ms)
int32_t gs32_logger_add_trigger_time(DBusMessage* message, BusContext* context);

// SetLogMechanism(name, mechanism as a byte)
int32_t gs32_logger_set_log_mechanism(DBusMessage* message, BusContext* context);

}  // namespace kmard
