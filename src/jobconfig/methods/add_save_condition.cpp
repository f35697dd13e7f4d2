// SetSaveCondition and SetEventCondition: one more save condition of an
// inactive job, appended as a block at the end of its file.
#include "jobconfig/dlc_edit.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"
#include "jobconfig/methods/var_arguments.h"

namespace kmard {
namespace {

constexpr const char* kFunction = "gs32_logger_add_save_condition";

void AddSaveCondition(DBusMessage* message, BusContext* context, Answer* answer) {
  ConditionRequest request;
  if (!ReadConditionRequest(message, context, answer, kFunction, &request)) return;
  DlcResult result = AddConditionBlock(DlcFolder(), request.jobName, kSaveConditionBlock, ConditionKeyLines(request));
  if (!result.ok()) {
    AnswerDlcFailure(answer, kFunction, result, &kSaveConditionBlock);
    return;
  }
  answer->Set("OK");
}

}  // namespace

int32_t gs32_logger_add_save_condition(DBusMessage* message, BusContext* context) {
  Answer answer;
  AddSaveCondition(message, context, &answer);
  return SendMethodAnswer(context, message, answer, kFunction);
}

}  // namespace kmard
