// AddLogVar: one more sampled variable of an inactive job, as a sample
// condition block before [MASTERSAVECONDITIONS].
#include "common/status.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"
#include "jobconfig/methods/var_arguments.h"

namespace kmard {
namespace {

constexpr const char* kFunction = "gs32_logger_add_var_to_job";

void AddLogVar(DBusMessage* message, BusContext* context, Answer* answer) {
  DBusMessageIter cursor;
  VarReference reference{};
  std::string name;
  uint32_t hysteresis = 0;
  if (!ReadJobName(message, &cursor, answer, kFunction, &name)) return;
  if (!ReadVarReference(message, &cursor, answer, kFunction, &reference)) return;
  if (ms32_GetDBusU32Value(message, &cursor, 1, &hysteresis, answer) != kStatusOk) return;
  if (ms32_CheckDatapoolValues(&reference, context != nullptr ? context->connection : nullptr) != kStatusOk) {
    answer->Error(kFunction, "Received values are corrupted");
    return;
  }
  DlcResult result =
      AddConditionBlock(DlcFolder(), name, kSampleConditionBlock,
                        {KeyLine("NAME", reference.variableName), KeyLine("DATAPOOL", reference.datapoolName),
                         KeyLine("LIST", reference.listName), KeyLine("SAVEHYSTERESIS", hysteresis)});
  if (!result.ok()) {
    AnswerDlcFailure(answer, kFunction, result, &kSampleConditionBlock);
    return;
  }
  answer->Set("OK");
}

}  // namespace

int32_t gs32_logger_add_var_to_job(DBusMessage* message, BusContext* context) {
  Answer answer;
  AddLogVar(message, context, &answer);
  return SendMethodAnswer(context, message, answer, kFunction);
}

}  // namespace kmard
