// SetSaveCondition and SetEventCondition: one more save condition of an inactive
// job, appended as a block at the end of its file. SetMasterSaveCondition: one
// more master save condition, as a block before [SAVECONDITIONS].
#include "common/daemon_config.h"
#include "common/status.h"
#include "jobconfig/dlc_content.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_schema.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"
#include "jobconfig/methods/var_arguments.h"

namespace kmard {
namespace {

// Arguments: name, datapool, list, variable, comparison, hysteresis, threshold, concatenation.
Answer AddCondition(const Args& args, MethodContext& context, const BlockKind& kind) {
  const VarReference reference = VarReferenceOf(args);
  if (ms32_CheckDatapoolValues(&reference, context.bus.connection, context.log) != kStatusOk) {
    return Answer::Error(args.function(), "Received values are corrupted");
  }
  const std::vector<std::string> lines = {KeyLine(dlc::kVariableName, reference.variableName),
                                          KeyLine(dlc::kDatapool, reference.datapoolName),
                                          KeyLine(dlc::kList, reference.listName),
                                          KeyLine(dlc::kLogic, args.text(4)),
                                          KeyLine(dlc::kHysteresis, args.number(5)),
                                          KeyLine(dlc::kThreshold, args.number(6)),
                                          KeyLine(dlc::kConcatenation, args.text(7))};
  return EditAnswer(args.function(),
                    AddConditionBlock(context.log, context.config.DlcFolderTmp, args.job().str(), kind, lines,
                                      DurabilityOfFolder(context.config.DlcFolderTmp)),
                    &kind);
}

}  // namespace

Answer AddSaveCondition(const Args& args, MethodContext& context) {
  return AddCondition(args, context, kSaveConditionBlock);
}

Answer AddMasterSaveCondition(const Args& args, MethodContext& context) {
  return AddCondition(args, context, kMasterSaveConditionBlock);
}

}  // namespace kmard
