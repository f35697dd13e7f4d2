// The datapool variable that AddLogVar and the condition methods store in a job
// file (arguments 1 to 3), and its check against the datapools.
#pragma once
#include <dbus/dbus.h>

#include "bus/method_table.h"
#include "bus/peer_call.h"
#include "jobconfig/datapool_check.h"

namespace kmard {

// The datapool, list and variable names of arguments 1 to 3, as the rules left them.
VarReference VarReferenceOf(const Args& args);

// The datapool check with the base path the data service gave (a GetBasePath
// call that is done).
int32_t ms32_CheckDatapoolValues(const VarReference* reference, const StringReply& basePath, Logger& log);

}  // namespace kmard
