// The answers of a job start and stop, made from their results in one place:
// the texts callers and the diagnostic log read.
#pragma once
#include "bus/answer.h"
#include "daemon/jobs/job_start.h"

namespace kmard {

// "OK", or "ERROR: ms32_StartDataLogger: <reason>" (logged).
Answer StartAnswer(StartResult result);

// "OK", or "ERROR: ms32_StopDataLogger: <reason>" (logged).
Answer StopAnswer(StopResult result);

// The start's or the stop's answer of a finished operation.
Answer OperationAnswer(const JobOperation& operation);

}  // namespace kmard
