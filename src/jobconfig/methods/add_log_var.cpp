// AddLogVar: one more sampled variable of an inactive job, as a sample
// condition block before [MASTERSAVECONDITIONS].
#include "bus/data_service.h"
#include "common/daemon_config.h"
#include "common/status.h"
#include "common/watchdog_schedule.h"
#include "jobconfig/dlc_content.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_schema.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"
#include "jobconfig/methods/var_arguments.h"

namespace kmard {

// Arguments: name, datapool, list, variable, save hysteresis. The variable is
// checked and stored once the data service has given the base path.
Answer AddLogVar(const Args& args, MethodContext& context) {
  const VarReference reference = VarReferenceOf(args);
  const std::string job = args.job().str();
  const uint32_t hysteresis = args.number(4);
  const char* function = args.function();
  Logger& log = context.log;
  const std::string folder = context.config.DlcFolderTmp;
  auto finish = [reference, job, hysteresis, function, folder, &log](const StringReply& basePath) {
    if (ms32_CheckDatapoolValues(&reference, basePath, log) != kStatusOk) {
      return Answer::Error(function, "Received values are corrupted");
    }
    const std::vector<std::string> lines = {
        KeyLine(dlc::kName, reference.variableName), KeyLine(dlc::kDatapool, reference.datapoolName),
        KeyLine(dlc::kList, reference.listName), KeyLine(dlc::kSaveHysteresis, hysteresis)};
    return EditAnswer(function, AddConditionBlock(log, folder, job, kSampleConditionBlock, lines, Durability::kOfFile),
                      &kSampleConditionBlock);
  };
  context.peers.AnswerAfterPeer(job, RequestBasePath(context.bus.connection, MonotonicMs()), args.Later(),
                                std::move(finish));
  return Answer::Later();
}

}  // namespace kmard
