// SetSaveCondition and SetEventCondition: one more save condition of an inactive
// job, appended as a block at the end of its file. SetMasterSaveCondition: one
// more master save condition, as a block before [SAVECONDITIONS].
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
namespace {

// Arguments: name, datapool, list, variable, comparison, hysteresis, threshold,
// concatenation. The variable is checked and the block stored once the data
// service has given the base path.
Answer AddCondition(const Args& args, MethodContext& context, const BlockKind& kind) {
  const VarReference reference = VarReferenceOf(args);
  const std::string job = args.job().str();
  const std::vector<std::string> options = {
      KeyLine(dlc::kLogic, args.text(4)), KeyLine(dlc::kHysteresis, args.number(5)),
      KeyLine(dlc::kThreshold, args.number(6)), KeyLine(dlc::kConcatenation, args.text(7))};
  const char* function = args.function();
  Logger& log = context.log;
  const std::string folder = context.config.DlcFolderTmp;
  const BlockKind* block = &kind;
  auto finish = [reference, job, options, function, folder, block, &log](const StringReply& basePath) {
    if (ms32_CheckDatapoolValues(&reference, basePath, log) != kStatusOk) {
      return Answer::Error(function, "Received values are corrupted");
    }
    std::vector<std::string> lines = {KeyLine(dlc::kVariableName, reference.variableName),
                                      KeyLine(dlc::kDatapool, reference.datapoolName),
                                      KeyLine(dlc::kList, reference.listName)};
    lines.insert(lines.end(), options.begin(), options.end());
    return EditAnswer(function, AddConditionBlock(log, folder, job, *block, lines, Durability::kOfFile), block);
  };
  context.peers.AnswerAfterPeer(job, RequestBasePath(context.bus.connection, MonotonicMs()), args.Later(),
                                std::move(finish));
  return Answer::Later();
}

}  // namespace

Answer AddSaveCondition(const Args& args, MethodContext& context) {
  return AddCondition(args, context, kSaveConditionBlock);
}

Answer AddMasterSaveCondition(const Args& args, MethodContext& context) {
  return AddCondition(args, context, kMasterSaveConditionBlock);
}

}  // namespace kmard
