#include "daemon/static_jobs.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "common/daemon_config.h"
#include "common/file_io.h"
#include "common/status.h"
#include "common/working_folder.h"
#include "daemon/job_answers.h"
#include "jobprocess/service/job_start.h"

namespace kmard {

int32_t gs32_logger_start_static_logger_config(JobHost& host, const char* staticFolder, const char* workingFolder) {
  namespace fs = std::filesystem;
  // An empty static folder fails below, where its listing fails, with the log line.
  if (staticFolder == nullptr || workingFolder == nullptr || *workingFolder == 0) return kStatusInvalid;
  // A folder that may not or cannot be cleared fails the start: its old jobs would start again.
  if (int32_t status = RemoveWorkingFolder(workingFolder, host.config(), host.log()); status != kStatusOk)
    return status;
  std::error_code ignored;
  fs::create_directories(workingFolder, ignored);
  fs::create_directories(staticFolder, ignored);

  DirPtr listing(opendir(staticFolder));
  if (!listing) {
    host.log().Error("gs32_logger_start_static_logger_config: Base folder path error");
    return kStatusInvalid;
  }
  while (const dirent* entry = readdir(listing.get())) {
    if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden entries
    const fs::path source = fs::path(staticFolder) / entry->d_name;
    // The entry lands in the working folder under its own name, folders with their
    // content; a job file never through a link planted at its name.
    const fs::path target = fs::path(workingFolder) / entry->d_name;
    if (!fs::is_regular_file(source, ignored)) {
      fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ignored);
    } else if (!CopyFileNoFollow(source, target)) {
      host.log().Error("gs32_logger_start_static_logger_config: %s not copied: %s", target.c_str(),
                       FileErrorText(errno));
    }
    const std::optional<JobName> name = JobName::Parse(entry->d_name);
    const StartResult result = name ? StartJob(host, workingFolder, *name, 1) : StartResult::kNameInvalid;
    if (result != StartResult::kStarted) {
      LogAnswer(host.log(), StartAnswer(result));
      RemoveWorkingFolder(workingFolder, host.config(), host.log());
      return kStatusFailure;
    }
  }
  return kStatusOk;
}

}  // namespace kmard
