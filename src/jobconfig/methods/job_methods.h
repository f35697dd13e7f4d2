// The daemon's bus methods that create and edit log jobs. The dispatcher has
// read and checked their arguments by the rules of method_support.h; each
// handler does its work and gives the answer: "OK" or an error text.
#pragma once
#include "bus/bus_context.h"
#include "bus/method_table.h"

namespace kmard {

struct DaemonConfig;
class JobHost;

// What the daemon's methods work with: the daemon's bus, its settings, and the
// host that starts and stops job processes, and its diagnostic log.
struct MethodContext {
  BusContext& bus;
  const DaemonConfig& config;
  JobHost& jobs;
  Logger& log;
};

// CreateLogJob(name, format, memory size, time stamp, comment, basic sample time)
Answer CreateLogJob(const Args& args, MethodContext& context);

// AddLogVar(name, datapool, list, variable, save hysteresis)
Answer AddLogVar(const Args& args, MethodContext& context);

// SetSaveCondition and SetEventCondition(name, datapool, list, variable,
// comparison, hysteresis, threshold, concatenation)
Answer AddSaveCondition(const Args& args, MethodContext& context);

// SetMasterSaveCondition, with the arguments of SetSaveCondition
Answer AddMasterSaveCondition(const Args& args, MethodContext& context);

// SetTimeTrigger(name, trigger interval in ms)
Answer SetTimeTrigger(const Args& args, MethodContext& context);

// SetLogMechanism(name, mechanism as a byte)
Answer SetLogMechanism(const Args& args, MethodContext& context);

}  // namespace kmard
