// Arguments shared by the methods that store a datapool variable in a job file
// (AddLogVar and the condition methods), and their check against the datapools.
#pragma once
#include <dbus/dbus.h>

#include <string>
#include <vector>

#include "bus/answer.h"
#include "bus/bus_context.h"
#include "jobconfig/datapool_check.h"

namespace kmard {

// Reads the datapool, list and variable names, the three arguments after the
// one read last, into reference (the list without ".dpl"). Returns false when
// the answer holds the getter's message or "ERROR: <function>: Datapool name
// invalid", "List name invalid" or "Variable name invalid" (logged).
bool ReadVarReference(DBusMessage* message, DBusMessageIter* cursor, Answer* answer, const char* function,
                      VarReference* reference);

// The datapool check with the base path asked of the data service on connection.
int32_t ms32_CheckDatapoolValues(const VarReference* reference, DBusConnection* connection);

// What SetSaveCondition, SetEventCondition and SetMasterSaveCondition ask for.
struct ConditionRequest {
  std::string jobName;
  VarReference reference{};
  char logic[4] = "";
  uint32_t hysteresis = 0;
  uint32_t threshold = 0;
  char concatenation[5] = "";
};

// Reads and checks the eight arguments of a condition method in their order,
// the datapool check last. Returns false with the answer set (logged).
bool ReadConditionRequest(DBusMessage* message, BusContext* context, Answer* answer, const char* function,
                          ConditionRequest* request);

// The seven key lines of a save or master save condition block.
std::vector<std::string> ConditionKeyLines(const ConditionRequest& request);

}  // namespace kmard
