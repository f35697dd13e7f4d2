// Steps shared by the job configuration methods.
#pragma once
#include <dbus/dbus.h>

#include <string>

#include "bus/answer.h"
#include "bus/bus_context.h"
#include "jobconfig/dlc_edit.h"

namespace kmard {

// Reads the first argument (256-character buffer) and applies the job name rule.
// Returns true with the name; false when the answer holds the getter's message
// or "ERROR: <function>: Error logger job name invalid" (logged).
bool ReadJobName(DBusMessage* message, DBusMessageIter* cursor, Answer* answer, const char* function,
                 std::string* name);

// Sets "ERROR: <function>: <reason>" for a failed file edit, logged unless the
// reason is one that is only answered. kind as for DescribeFailure.
void AnswerDlcFailure(Answer* answer, const char* function, const DlcResult& result, const BlockKind* kind = nullptr);

// The folder every job method works in.
const std::string& DlcFolder();

// Sends the answer on the context's connection (see SendAnswer).
int32_t SendMethodAnswer(BusContext* context, DBusMessage* message, const Answer& answer, const char* function);

}  // namespace kmard
