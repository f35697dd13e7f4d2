#include "daemon/static_jobs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/daemon_config.h"
#include "common/file_io.h"
#include "common/status.h"
#include "common/working_folder.h"
#include "daemon/job_answers.h"
#include "daemon/jobs/job_start.h"

namespace kmard {
namespace {

// True when both paths name one existing folder, by whatever spelling or link.
bool SameFolder(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return !a.empty() && !b.empty() && stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

bool StaticJobStart::Begin(JobHost& host) {
  // An empty static folder fails below, where its listing fails, with the log line.
  if (workingFolder_.empty()) return false;
  // The static files are the working files: nothing to clear, nothing to copy.
  inPlace_ = SameFolder(staticFolder_, workingFolder_);
  // A folder that may not or cannot be cleared fails the start: its old jobs would start again.
  if (!inPlace_ && RemoveWorkingFolder(workingFolder_, host.config(), host.log()) != kStatusOk) return false;
  MakeFolders(workingFolder_);
  MakeFolders(staticFolder_);
  DirPtr listing(opendir(staticFolder_.c_str()));
  if (!listing) {
    host.log().Error("gs32_logger_start_static_logger_config: Base folder path error");
    return false;
  }
  // Listed at once, in the order the folder gives: the starts write into the
  // folder (in place, the job files themselves), and a later read of the
  // listing could then meet an entry twice.
  while (const dirent* entry = readdir(listing.get())) {
    if (entry->d_name[0] != '.') entries_.emplace_back(entry->d_name);  // ".", ".." and hidden entries
  }
  return true;
}

std::unique_ptr<JobOperation> StaticJobStart::Next(JobHost& host) {
  if (next_ >= entries_.size()) return nullptr;
  const std::string& entry = entries_[next_++];
  // Copied unless the static folder is the working folder itself.
  if (!inPlace_) {
    const std::string source = staticFolder_ + "/" + entry;
    // The entry lands in the working folder under its own name, folders with their
    // content; a job file never through a link planted at its name.
    const std::string target = workingFolder_ + "/" + entry;
    struct stat st;
    if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      CopyTreeNoFollow(source, target);
    } else if (!CopyFileNoFollow(source, target)) {
      host.log().Error("gs32_logger_start_static_logger_config: %s not copied: %s", target.c_str(),
                       FileErrorText(errno));
    }
  }
  const std::optional<JobName> name = JobName::Parse(entry);
  if (!name) return JobOperation::Started(StartResult::kNameInvalid);
  return StartJob(host, workingFolder_, *name, 1);
}

void StaticJobStart::Failed(JobHost& host, StartResult result) {
  LogAnswer(host.log(), StartAnswer(result));
  failed_ = true;
}

}  // namespace kmard
