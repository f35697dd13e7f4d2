#include "daemon/jobs/job_control.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "common/job_records.h"
#include "jobconfig/dlc_path.h"

namespace kmard {
namespace {

// How a reaped job process ended, for the log.
std::string EndOf(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

void JobControl::Reaped(pid_t pid, int status, const std::string& dlcFolder, Logger& log) {
  bool stopped = false;  // by a stop's (or a failed start's) SIGTERM
  for (AwaitedOperation& each : awaited) {
    stopped = stopped || each.operation->ending() == pid;
    each.operation->Reaped(pid);
  }
  const std::optional<int32_t> entry = table.FindRunning(pid);
  if (!entry) return;
  JobTableEntry& job = table.at(*entry);
  job.ended = true;
  // Its pid may be given to another process now: no record may name it.
  RemoveJobRecord(dlcFolder, pid);
  // A stop's own SIGTERM is no news; a job that ended by itself stays in the
  // table until a stop, which then signals nothing.
  if (!stopped) {
    log.Warning("kmard: job %s (pid %d) ended by itself: %s", job.name.c_str(), static_cast<int>(pid),
                EndOf(status).c_str());
  }
}

bool JobControl::TakeReply(DBusMessage* message) {
  for (AwaitedOperation& each : awaited) {
    if (each.operation->TakeReply(message)) return true;
  }
  return false;
}

void JobControl::AddWaits(std::vector<pollfd>& fds, int64_t& deadlineMs) const {
  for (const AwaitedOperation& each : awaited) {
    const int64_t other = each.operation->deadlineMs();
    if (other >= 0 && (deadlineMs < 0 || other < deadlineMs)) deadlineMs = other;
    if (each.operation->readyFd() >= 0) fds.push_back({each.operation->readyFd(), POLLIN, 0});
  }
}

void JobControl::CloseReadyPipes() const {
  for (const AwaitedOperation& each : awaited) {
    if (each.operation->readyFd() >= 0) close(each.operation->readyFd());
  }
}

bool JobControl::BusyWith(const char* text, const std::optional<JobName>& name, const std::string& dlcFolder) const {
  std::optional<std::string> logName;  // the call's job file's LFJNAME, read once when needed
  bool logNameRead = false;
  for (const AwaitedOperation& each : awaited) {
    const std::string& busy = each.operation->name();
    if (busy.empty()) continue;
    if (busy == text || (name && name->str() == busy)) return true;
    // Another job file whose process would take the same bus name and DLF file
    // as the one being started or stopped.
    const std::string& busyLogName = each.operation->logName();
    if (busyLogName.empty() || !name) continue;
    if (!logNameRead) {
      logName = LogJobNameOf(dlcFolder, name->str());
      logNameRead = true;
    }
    if (logName == busyLogName) return true;
  }
  return false;
}

}  // namespace kmard
