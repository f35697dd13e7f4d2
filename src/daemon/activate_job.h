// ActivateLogJob: the daemon's method that hands a configured job to the job
// start, or stops its job process. It sits in the daemon because it joins the
// job configuration methods and the job process, which know nothing of each other.
#pragma once
#include "bus/method_table.h"
#include "jobconfig/methods/job_methods.h"

namespace kmard {

// The second argument: 1 starts, 0 stops.
extern const ArgRule kStartStopFlagRule;

// ActivateLogJob(name, flag): the start's or the stop's answer.
Answer ActivateLogJob(const Args& args, MethodContext& context);

}  // namespace kmard
