/*
 * Turns a start's or stop's result into its bus answer. Two constant tables pair each failing
 * result with its reason text. One generic lookup scans a table and builds an error answer named
 * after the start or stop function, and a result with no row answers OK. OperationAnswer picks the
 * table by whether the finished operation was a start.
 */
#include "daemon/job_answers.h"

namespace kmard {
namespace {

template <typename Result>
struct Reason {
  Result result;
  const char* text;
};

// kStarted has no row: a result absent from the table answers OK, so any new failing result needs
// its own row here.
constexpr Reason<StartResult> kStartReasons[] = {
    {StartResult::kNameInvalid, "Error logger job name invalid"},
    {StartResult::kNoJobFile, "Error data logger configuration doesn't exist"},
    {StartResult::kJobFileNotOpened, "Can't open data logger configuration"},
    {StartResult::kCorruptedJobFile, "Corrupted DLC file found"},
    {StartResult::kAlreadyActive, "Logger already initialized"},
    {StartResult::kDatapoolsFailed, "can't init dp configurations"},
    {StartResult::kLoadFailed, "can't read out dlc configs"},
    {StartResult::kNoMemory, "Can't allocate space"},
    {StartResult::kAlreadyRunning, "Logger already running"},
    {StartResult::kNoProcess, "Can't start child process"},
    {StartResult::kActiveNotSet, "Can't set ACTIVE flag"},
    {StartResult::kTooManyJobs, "Too many jobs running"},
    {StartResult::kNotOnBus, "Job process did not get on the bus"},
};

constexpr Reason<StopResult> kStopReasons[] = {
    {StopResult::kNoJobFile, "Error data logger configuration doesn't exist"},
    {StopResult::kNoneRunning, "No Data logger currently running"},
    {StopResult::kNotRunning, "Data logger currently not running"},
    {StopResult::kActiveNotWritten, "Data logger stopped, but ACTIVE flag could not be written"},
};

// kCount is deduced from the array reference, so the tables need no separate length, and the first
// matching row wins.
template <typename Result, size_t kCount>
Answer AnswerOf(Result result, const Reason<Result> (&reasons)[kCount], const char* function) {
  for (const Reason<Result>& reason : reasons) {
    if (reason.result == result) return Answer::Error(function, reason.text);
  }
  return Answer::Ok();
}

}  // namespace

Answer StartAnswer(StartResult result) { return AnswerOf(result, kStartReasons, "ms32_StartDataLogger"); }

Answer StopAnswer(StopResult result) { return AnswerOf(result, kStopReasons, "ms32_StopDataLogger"); }

Answer OperationAnswer(const JobOperation& operation) {
  return operation.isStart() ? StartAnswer(operation.startResult()) : StopAnswer(operation.stopResult());
}

}  // namespace kmard
