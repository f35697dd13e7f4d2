// What the job configuration methods share: the rules of their arguments and
// the answer of a failed file edit.
#pragma once
#include <string>

#include "bus/answer.h"
#include "bus/method_table.h"
#include "jobconfig/dlc_edit.h"

namespace kmard {

// Job name rule on the first argument of every method: the name as a JobName.
extern const ArgRule kJobNameRule;
// Datapool, list (".dpl" removed) and variable name of a job file's variable.
extern const ArgRule kDatapoolNameRule;
extern const ArgRule kListNameRule;
extern const ArgRule kVariableNameRule;
// Comparison ("<", "<=", ...) and concatenation ("AND", "OR", ...) of a condition.
extern const ArgRule kLogicRule;
extern const ArgRule kConcatenationRule;
// Options of a new job, a trigger time and a log mechanism.
extern const ArgRule kLogFormatRule;
extern const ArgRule kBasicSampleTimeRule;
extern const ArgRule kTriggerTimeRule;
extern const ArgRule kLogMechanismRule;

// "ERROR: <function>: <reason>" for a failed file edit, logged unless the reason
// is one that is only answered. kind as for DescribeFailure.
Answer DlcFailureAnswer(const char* function, const DlcResult& result, const BlockKind* kind = nullptr);

// "OK" for an edit that went through, the failure's answer otherwise.
Answer EditAnswer(const char* function, const DlcResult& result, const BlockKind* kind = nullptr);

}  // namespace kmard
