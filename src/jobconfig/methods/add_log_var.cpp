// AddLogVar: one more sampled variable of an inactive job, as a sample
// condition block before [MASTERSAVECONDITIONS].
#include "common/daemon_config.h"
#include "common/status.h"
#include "jobconfig/dlc_content.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_schema.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"
#include "jobconfig/methods/var_arguments.h"

namespace kmard {

// Arguments: name, datapool, list, variable, save hysteresis.
Answer AddLogVar(const Args& args, MethodContext& context) {
  const VarReference reference = VarReferenceOf(args);
  if (ms32_CheckDatapoolValues(&reference, context.bus.connection, context.log) != kStatusOk) {
    return Answer::Error(args.function(), "Received values are corrupted");
  }
  const std::vector<std::string> lines = {
      KeyLine(dlc::kName, reference.variableName), KeyLine(dlc::kDatapool, reference.datapoolName),
      KeyLine(dlc::kList, reference.listName), KeyLine(dlc::kSaveHysteresis, args.number(4))};
  return EditAnswer(args.function(),
                    AddConditionBlock(context.log, context.config.DlcFolderTmp, args.job().str(), kSampleConditionBlock,
                                      lines, DurabilityOfFolder(context.config.DlcFolderTmp)),
                    &kSampleConditionBlock);
}

}  // namespace kmard
