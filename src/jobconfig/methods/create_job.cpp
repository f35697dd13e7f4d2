// CreateLogJob: a new, inactive job with its 17-line job file.
#include <string>

#include "common/daemon_config.h"
#include "common/file_tests.h"
#include "common/job_rules.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_path.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"

namespace kmard {

// Arguments: name, format, memory size, time stamp, comment, basic sample time.
Answer CreateLogJob(const Args& args, MethodContext& context) {
  const JobOptions options{args.job().str(), args.number(1), args.number(2),
                           args.number(3),   args.text(4),   args.number(5)};
  // The comment is one line of the job file.
  if (!IsValidLineText(options.comment)) return Answer::Error(args.function(), "Comment invalid");
  // A new file beyond the bound is refused; an existing name answers as before.
  const std::string& folder = context.config.DlcFolderTmp;
  if (CountJobFiles(folder) >= kMaxJobFiles && ms32_IsFile(DlcPathOf(folder, options.name).c_str()) != 1) {
    return Answer::Error(args.function(), "Too many job files (at most " + std::to_string(kMaxJobFiles) + ")");
  }
  return EditAnswer(args.function(), CreateJobFile(folder, options, DurabilityOfFolder(folder)));
}

}  // namespace kmard
