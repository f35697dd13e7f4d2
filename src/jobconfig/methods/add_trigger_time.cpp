// SetTimeTrigger: the trigger interval (TRIGGERTIME) of an inactive job.
#include "common/status.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"

namespace kmard {
namespace {

constexpr const char* kFunction = "gs32_logger_add_trigger_time";

void SetTriggerTime(DBusMessage* message, Answer* answer) {
  DBusMessageIter cursor;
  std::string name;
  uint32_t interval = 0;
  // The job name is read first and leaves the cursor on the next argument.
  if (!ReadJobName(message, &cursor, answer, kFunction, &name)) return;
  // The interval is read as argument 1, an unsigned 32-bit value.
  if (ms32_GetDBusU32Value(message, &cursor, 1, &interval, answer) != kStatusOk) return;
  // A zero interval is refused before the job file is touched.
  if (interval == 0) {
    answer->Error(kFunction, "Trigger time interval to short");
    return;
  }
  DlcResult result = SetJobOption(DlcFolder(), name, "TRIGGERTIME", static_cast<int32_t>(interval));
  if (!result.ok()) {
    // A failed edit is turned into the error answer.
    AnswerDlcFailure(answer, kFunction, result);
    return;
  }
  answer->Set("OK");
}

}  // namespace

// Every path through SetTriggerTime ends here, so the answer is sent whether a reader, the check
// or the edit set it.
int32_t gs32_logger_add_trigger_time(DBusMessage* message, BusContext* context) {
  Answer answer;
  SetTriggerTime(message, &answer);
  return SendMethodAnswer(context, message, answer, kFunction);
}

}  // namespace kmard
