#include "daemon/static_jobs.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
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

bool StaticJobStart::Begin(JobHost& host) {
  namespace fs = std::filesystem;
  // An empty static folder fails below, where its listing fails, with the log line.
  if (workingFolder_.empty()) return false;
  // A folder that may not or cannot be cleared fails the start: its old jobs would start again.
  if (RemoveWorkingFolder(workingFolder_, host.config(), host.log()) != kStatusOk) return false;
  std::error_code ignored;
  fs::create_directories(workingFolder_, ignored);
  fs::create_directories(staticFolder_, ignored);
  listing_.reset(opendir(staticFolder_.c_str()));
  if (!listing_) {
    host.log().Error("gs32_logger_start_static_logger_config: Base folder path error");
    return false;
  }
  return true;
}

std::unique_ptr<JobOperation> StaticJobStart::Next(JobHost& host) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  while (const dirent* entry = readdir(listing_.get())) {
    if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden entries
    const fs::path source = fs::path(staticFolder_) / entry->d_name;
    // The entry lands in the working folder under its own name, folders with their
    // content; a job file never through a link planted at its name.
    const fs::path target = fs::path(workingFolder_) / entry->d_name;
    if (!fs::is_regular_file(source, ignored)) {
      fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ignored);
    } else if (!CopyFileNoFollow(source, target)) {
      host.log().Error("gs32_logger_start_static_logger_config: %s not copied: %s", target.c_str(),
                       FileErrorText(errno));
    }
    const std::optional<JobName> name = JobName::Parse(entry->d_name);
    if (!name) return JobOperation::Started(StartResult::kNameInvalid);
    return StartJob(host, workingFolder_, *name, 1);
  }
  listing_.reset();
  return nullptr;
}

void StaticJobStart::Failed(JobHost& host, StartResult result) {
  LogAnswer(host.log(), StartAnswer(result));
  listing_.reset();
  RemoveWorkingFolder(workingFolder_, host.config(), host.log());
}

}  // namespace kmard
