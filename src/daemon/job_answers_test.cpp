/*
 * Checks the exact answer text for every value of StartResult and StopResult, including the
 * success values. Those answer OK only because the lookup tables hold no row for them.
 */
#include "daemon/job_answers.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

TEST(JobAnswers, EveryStartResultHasItsText) {
  // Fourteen cases, one per StartResult enumerator; an enumerator added without a case here goes
  // unchecked, so extend both together.
  const struct {
    StartResult result;
    const char* text;
  } cases[] = {
      {StartResult::kStarted, "OK"},
      {StartResult::kNameInvalid, "ERROR: ms32_StartDataLogger: Error logger job name invalid"},
      {StartResult::kNoJobFile, "ERROR: ms32_StartDataLogger: Error data logger configuration doesn't exist"},
      {StartResult::kJobFileNotOpened, "ERROR: ms32_StartDataLogger: Can't open data logger configuration"},
      {StartResult::kCorruptedJobFile, "ERROR: ms32_StartDataLogger: Corrupted DLC file found"},
      {StartResult::kAlreadyActive, "ERROR: ms32_StartDataLogger: Logger already initialized"},
      {StartResult::kDatapoolsFailed, "ERROR: ms32_StartDataLogger: can't init dp configurations"},
      {StartResult::kLoadFailed, "ERROR: ms32_StartDataLogger: can't read out dlc configs"},
      {StartResult::kNoMemory, "ERROR: ms32_StartDataLogger: Can't allocate space"},
      {StartResult::kAlreadyRunning, "ERROR: ms32_StartDataLogger: Logger already running"},
      {StartResult::kNoProcess, "ERROR: ms32_StartDataLogger: Can't start child process"},
      {StartResult::kActiveNotSet, "ERROR: ms32_StartDataLogger: Can't set ACTIVE flag"},
      {StartResult::kTooManyJobs, "ERROR: ms32_StartDataLogger: Too many jobs running"},
      {StartResult::kNotOnBus, "ERROR: ms32_StartDataLogger: Job process did not get on the bus"},
  };
  // Comparing the whole text also pins the "ERROR: " prefix and the function name, so a changed
  // reason or function string fails here.
  for (const auto& c : cases) EXPECT_EQ(c.text, StartAnswer(c.result).text());
}

TEST(JobAnswers, EveryStopResultHasItsText) {
  const struct {
    StopResult result;
    const char* text;
  } cases[] = {
      {StopResult::kStopped, "OK"},
      {StopResult::kNoJobFile, "ERROR: ms32_StopDataLogger: Error data logger configuration doesn't exist"},
      {StopResult::kNoneRunning, "ERROR: ms32_StopDataLogger: No Data logger currently running"},
      {StopResult::kNotRunning, "ERROR: ms32_StopDataLogger: Data logger currently not running"},
      {StopResult::kActiveNotWritten,
       "ERROR: ms32_StopDataLogger: Data logger stopped, but ACTIVE flag could not be written"},
  };
  // kStopped answering OK shows the stop table has no kStopped row; adding one would turn a
  // successful stop into an error.
  for (const auto& c : cases) EXPECT_EQ(c.text, StopAnswer(c.result).text());
}

}  // namespace
}  // namespace kmard
