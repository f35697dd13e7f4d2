// SetTimeTrigger and SetLogMechanism: one option of an inactive job, its key
// line replaced in the job file.
#include "common/daemon_config.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_schema.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"

namespace kmard {
namespace {

// Arguments: name, the option's value (its rule has checked it).
Answer SetOption(const Args& args, MethodContext& context, const char* key) {
  const int32_t value = static_cast<int32_t>(args.number(1));
  return EditAnswer(args.function(), SetJobOption(context.log, context.config.DlcFolderTmp, args.job().str(), key,
                                                  value, Durability::kOfFile));
}

}  // namespace

Answer SetTimeTrigger(const Args& args, MethodContext& context) { return SetOption(args, context, dlc::kTriggerTime); }

Answer SetLogMechanism(const Args& args, MethodContext& context) {
  return SetOption(args, context, dlc::kLogMechanism);
}

}  // namespace kmard
