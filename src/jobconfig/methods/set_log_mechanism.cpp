// SetLogMechanism: the log mechanism (LOG_MECHANISM, 1 to 4) of an inactive job.
#include "common/job_rules.h"
#include "common/status.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"

namespace kmard {
namespace {

constexpr const char* kFunction = "gs32_logger_set_log_mechanism";

// Reads the job name and then the mechanism, stopping at the first read that fails.
void SetLogMechanism(DBusMessage* message, Answer* answer) {
  DBusMessageIter cursor;
  std::string name;
  uint8_t mechanism = 0;
  if (!ReadJobName(message, &cursor, answer, kFunction, &name)) return;
  // The mechanism is argument 1 and is read as a single byte.
  if (ms32_GetDBusU8Value(message, &cursor, 1, &mechanism, answer) != kStatusOk) return;
  // A value outside the known mechanisms is refused before the job file is touched.
  if (!IsLogMechanism(mechanism)) {
    answer->Error(kFunction, "Unknown log mechanism value");
    return;
  }
  // The byte is written as the value of the key line.
  DlcResult result = SetJobOption(DlcFolder(), name, "LOG_MECHANISM", mechanism);
  if (!result.ok()) {
    // A failed edit is turned into the error answer.
    AnswerDlcFailure(answer, kFunction, result);
    return;
  }
  answer->Set("OK");
}

}  // namespace

// Every path through SetLogMechanism ends here, so the answer is sent whether a read, the check or
// the edit set it.
int32_t gs32_logger_set_log_mechanism(DBusMessage* message, BusContext* context) {
  Answer answer;
  SetLogMechanism(message, &answer);
  return SendMethodAnswer(context, message, answer, kFunction);
}

}  // namespace kmard
