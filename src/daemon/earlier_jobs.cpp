#include "daemon/earlier_jobs.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bus/bus_peers.h"
#include "common/bus_names.h"
#include "common/file_io.h"
#include "common/job_records.h"
#include "common/job_rules.h"
#include "common/logger.h"
#include "common/watchdog_schedule.h"
#include "jobconfig/dlc_edit.h"
#include "daemon/jobs/job_operation.h"

namespace kmard {
namespace {

// How often a process without a process descriptor is looked at.
constexpr int64_t kPollMs = 20;
// After SIGKILL only a process stuck in the kernel lingers; it is not waited for longer.
constexpr int64_t kKillWaitMs = 1000;

// A job process of an earlier daemon, proven by its record. Where the system has
// process descriptors it is held by one from before the proof on, so that no
// signal can reach a process that was given its pid since; elsewhere the proof
// is made again before every signal.
class EarlierJob {
 public:
  EarlierJob(const JobRecord& record, std::string label) : record_(record), label_(std::move(label)) {}
  EarlierJob(const EarlierJob&) = delete;
  EarlierJob& operator=(const EarlierJob&) = delete;

  // True when the record names a running job process of this program.
  bool Open() {
#ifdef SYS_pidfd_open
    pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, record_.pid, 0)));
#endif
    return IsRecordedProcess(record_);
  }
  bool Signal(int signal) {
#ifdef SYS_pidfd_send_signal
    if (pidfd_) return syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0) == 0;
#endif
    return IsRecordedProcess(record_) && kill(record_.pid, signal) == 0;
  }
  // Ended: its descriptor is readable, or (without one) the pid no longer
  // names it; a process that only waits to be collected has ended too.
  bool Gone() const {
    if (pidfd_) {
      pollfd ready{pidfd_.get(), POLLIN, 0};
      return poll(&ready, 1, 0) == 1;
    }
    return !IsRecordedProcess(record_);
  }
  // Its process descriptor, or -1.
  int fd() const { return pidfd_ ? pidfd_.get() : -1; }
  pid_t pid() const { return record_.pid; }
  const std::string& file() const { return record_.file; }
  const std::string& label() const { return label_; }

 private:
  JobRecord record_;
  std::string label_;
  UniqueFd pidfd_;
};

using EarlierJobs = std::vector<std::unique_ptr<EarlierJob>>;

// The owners of job names on the bus, by pid: who may be a job of an earlier
// daemon, and whom to name in the log when they are not.
std::map<pid_t, std::string> JobNameOwners(DBusConnection* connection, Logger& log) {
  std::map<pid_t, std::string> owners;
  std::vector<std::string> names;
  if (ListBusNames(connection, names) != 0) {
    log.Error("kmard: could not list the names on the bus");
    return owners;
  }
  const std::string prefix = BusNameOf(kJobWordPrefix);
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    uint32_t pid = 0;
    std::string reason;
    if (BusNameOwnerPid(connection, name, pid, reason) != 0) {
      log.Warning("kmard: no process id for %s: %s", name.c_str(), reason.c_str());
      continue;
    }
    owners[static_cast<pid_t>(pid)] = name;
  }
  return owners;
}

// The recorded job processes that still run this program; every other record
// is dropped with a line. Owners of job names found here leave owners.
EarlierJobs ProvenJobs(const std::string& workingFolder, std::map<pid_t, std::string>& owners, Logger& log) {
  EarlierJobs jobs;
  for (const JobRecord& record : ReadJobRecords(workingFolder)) {
    if (record.pid == 0) {
      log.Warning("kmard: %s is no job record: removed", record.file.c_str());
      unlink(record.file.c_str());
      continue;
    }
    const auto owner = owners.find(record.pid);
    auto job = std::make_unique<EarlierJob>(record, owner != owners.end() ? owner->second : "job " + record.job);
    if (!job->Open()) {
      log.Warning("kmard: pid %d of job %s of an earlier daemon is no longer that job process: not signalled",
                  static_cast<int>(record.pid), record.job.c_str());
      unlink(record.file.c_str());
      continue;
    }
    if (owner != owners.end()) owners.erase(owner);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Waits until every process has ended or the deadline has passed: on their
// process descriptors, which become readable when the process ends. A process
// without one (a kernel without pidfd_open) is looked at every kPollMs.
void AwaitAll(const EarlierJobs& jobs, int64_t deadline) {
  for (;;) {
    std::vector<pollfd> fds;
    bool periodic = false;
    for (const auto& job : jobs) {
      if (job->Gone()) continue;
      if (job->fd() >= 0) {
        fds.push_back({job->fd(), POLLIN, 0});
      } else {
        periodic = true;
      }
    }
    const int64_t left = deadline - MonotonicMs();
    if ((fds.empty() && !periodic) || left <= 0) return;
    poll(fds.data(), fds.size(), static_cast<int>(periodic ? std::min(left, kPollMs) : left));
  }
}

void MarkJobFilesInactive(const std::string& folder, Logger& log) {
  DirPtr listing(opendir(folder.c_str()));
  if (!listing) return;  // no working folder yet: no job files either
  const size_t endingLength = strlen(kDlcExtension);
  const Durability durability = DurabilityOfFolder(folder);
  while (const dirent* entry = readdir(listing.get())) {
    const std::string file = entry->d_name;
    if (file.size() <= endingLength || file.compare(file.size() - endingLength, endingLength, kDlcExtension) != 0) {
      continue;
    }
    const std::string job = file.substr(0, file.size() - endingLength);
    if (SetActiveFlag(log, folder, job, 0, durability) != 0) {
      log.Warning("kmard: could not set ACTIVE=0 in job file %s", file.c_str());
    }
  }
}

}  // namespace

void EndEarlierJobs(BusContext* context, const std::string& workingFolder, Logger& log) {
  std::map<pid_t, std::string> owners = JobNameOwners(context->connection, log);
  const EarlierJobs jobs = ProvenJobs(workingFolder, owners, log);
  // Nobody else is signalled or waited for: a name may be anybody's.
  for (const auto& [pid, name] : owners) {
    log.Warning("kmard: %s is owned by pid %d, no job process of an earlier daemon: left alone", name.c_str(),
                static_cast<int>(pid));
  }
  for (const auto& job : jobs) job->Signal(SIGTERM);
  AwaitAll(jobs, MonotonicMs() + kJobEndWaitMs);
  for (const auto& job : jobs) {
    if (job->Gone()) {
      log.Notice("kmard: ended job process %d of an earlier daemon (%s)", static_cast<int>(job->pid()),
                 job->label().c_str());
    } else {
      job->Signal(SIGKILL);
      log.Warning("kmard: killed job process %d of an earlier daemon (%s): it did not end on SIGTERM",
                  static_cast<int>(job->pid()), job->label().c_str());
    }
  }
  AwaitAll(jobs, MonotonicMs() + kKillWaitMs);
  for (const auto& job : jobs) unlink(job->file().c_str());
  MarkJobFilesInactive(workingFolder, log);
}

}  // namespace kmard
