/*
 * Defines the argument rules of the job methods and turns a file edit's result into the method's
 * answer. Each ArgRule pairs a number with a check and the error text for a refused argument. A
 * check may rewrite its Arg: the job name is parsed into arg.job, and a list name loses its
 * extension. EditAnswer and DlcFailureAnswer map a DlcResult to "OK", a logged error or a quiet
 * error.
 */
#include "jobconfig/methods/method_support.h"

#include <cstring>

#include "common/job_rules.h"
#include "common/log_kinds.h"
#include "common/operator_codes.h"
#include "jobconfig/datapool_check.h"

namespace kmard {
namespace {

bool CheckJobName(Arg& arg) {
  // The parsed JobName is kept in the Arg, so a handler reads it through args.job() without
  // parsing it again.
  arg.job = JobName::Parse(arg.text);
  return arg.job.has_value();
}

bool CheckDatapoolName(Arg& arg) { return IsValidDatapoolName(arg.text.c_str()); }

bool CheckListName(Arg& arg) {
  // The extension is removed in the string's own buffer, which leaves the std::string's stored
  // length unchanged.
  RemoveListExtension(arg.text.data());
  // Resizing to the C length brings the std::string into line with the cut text; for example
  // "Map.dpl" becomes "Map", length 3.
  arg.text.resize(strlen(arg.text.c_str()));
  return IsValidListName(arg.text.c_str());
}

bool CheckVariableName(Arg& arg) { return IsValidVariableName(arg.text.c_str()); }
// An operator code of 0 means the word is not known.
bool CheckLogic(Arg& arg) { return ms32_LogicOperatorCode(arg.text.c_str()) != 0; }
bool CheckConcatenation(Arg& arg) { return ms32_ConcatOperatorCode(arg.text.c_str()) != 0; }
bool CheckLogFormat(Arg& arg) { return IsLogFormat(arg.number); }
bool CheckBasicSampleTime(Arg& arg) { return IsBasicSampleTime(arg.number); }
// A trigger time is only required to be nonzero.
bool CheckTriggerTime(Arg& arg) { return arg.number != 0; }
bool CheckLogMechanism(Arg& arg) { return IsLogMechanism(arg.number); }

}  // namespace

const ArgRule kJobNameRule{256, CheckJobName, "Error logger job name invalid"};
const ArgRule kDatapoolNameRule{256, CheckDatapoolName, "Datapool name invalid"};
const ArgRule kListNameRule{256, CheckListName, "List name invalid"};
const ArgRule kVariableNameRule{256, CheckVariableName, "Variable name invalid"};
// The longest comparison and concatenation words ("<=", "AND") fit 4 and 5 bytes.
const ArgRule kLogicRule{4, CheckLogic, "Logic operator invalid"};
const ArgRule kConcatenationRule{5, CheckConcatenation, "Concatenation operator invalid"};
const ArgRule kLogFormatRule{256, CheckLogFormat, "LogFileFormat invalid"};
const ArgRule kBasicSampleTimeRule{256, CheckBasicSampleTime, "Basic sample interval to short"};
const ArgRule kTriggerTimeRule{256, CheckTriggerTime, "Trigger time interval to short"};
const ArgRule kLogMechanismRule{256, CheckLogMechanism, "Unknown log mechanism value"};

Answer DlcFailureAnswer(const char* function, const DlcResult& result, const BlockKind* kind) {
  // The failure both gives the reason text and says whether that reason is logged.
  DlcFailure failure = DescribeFailure(result, kind);
  // A logged failure answers with Error; any other answers with QuietError.
  return failure.logged ? Answer::Error(function, failure.reason) : Answer::QuietError(function, failure.reason);
}

Answer EditAnswer(const char* function, const DlcResult& result, const BlockKind* kind) {
  // kind is passed on only for a failure, where it helps describe the failed block.
  return result.ok() ? Answer::Ok() : DlcFailureAnswer(function, result, kind);
}

}  // namespace kmard
