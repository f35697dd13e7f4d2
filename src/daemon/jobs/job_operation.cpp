#include "daemon/jobs/job_operation.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/job_records.h"
#include "common/logger.h"
#include "common/status.h"
#include "jobconfig/dlc_edit.h"
#include "daemon/jobs/job_table.h"
#include "daemon/jobs/job_start.h"

namespace kmard {
namespace {

// After SIGKILL only a process stuck in the kernel still lingers; it is left
// to be reaped whenever it ends rather than holding the answer back.
constexpr int64_t kKillWaitMs = 1000;

}  // namespace

std::unique_ptr<JobOperation> JobOperation::Started(StartResult result) {
  std::unique_ptr<JobOperation> operation(new JobOperation);
  operation->startResult_ = result;
  return operation;
}

std::unique_ptr<JobOperation> JobOperation::Stopped(StopResult result) {
  std::unique_ptr<JobOperation> operation(new JobOperation);
  operation->start_ = false;
  operation->stopResult_ = result;
  return operation;
}

std::unique_ptr<JobOperation> JobOperation::AwaitBasePath(std::string name, PeerCall basePath, StartRest rest) {
  std::unique_ptr<JobOperation> operation(new JobOperation);
  operation->phase_ = Phase::kBasePath;
  operation->name_ = std::move(name);
  operation->basePath_ = std::move(basePath);
  operation->rest_ = std::move(rest);
  return operation;
}

std::unique_ptr<JobOperation> JobOperation::AwaitReady(std::string name, std::string dlcFolder, pid_t pid, int readFd,
                                                       int64_t now) {
  std::unique_ptr<JobOperation> operation(new JobOperation);
  operation->phase_ = Phase::kReady;
  operation->name_ = std::move(name);
  operation->dlcFolder_ = std::move(dlcFolder);
  operation->pid_ = pid;
  operation->ready_.reset(readFd);
  operation->deadline_ = now + kJobReadyWaitMs;
  return operation;
}

std::unique_ptr<JobOperation> JobOperation::AwaitEnd(std::string name, std::string dlcFolder, pid_t pid,
                                                     bool flagWritten, int64_t now) {
  std::unique_ptr<JobOperation> operation(new JobOperation);
  operation->phase_ = Phase::kEnding;
  operation->start_ = false;
  operation->name_ = std::move(name);
  operation->dlcFolder_ = std::move(dlcFolder);
  operation->pid_ = pid;
  operation->reaped_ = pid <= 0;  // nothing was signalled: nothing to wait for
  operation->flagWritten_ = flagWritten;
  operation->deadline_ = now + kJobEndWaitMs;
  return operation;
}

void JobOperation::Reaped(pid_t pid) {
  if (pid == pid_ && phase_ != Phase::kDone) reaped_ = true;
}

bool JobOperation::TakeReply(DBusMessage* message) {
  return phase_ == Phase::kBasePath && basePath_.TakeReply(message);
}

void JobOperation::TakeOver(JobOperation& next) {
  phase_ = next.phase_;
  start_ = next.start_;
  startResult_ = next.startResult_;
  stopResult_ = next.stopResult_;
  if (!next.name_.empty()) name_ = next.name_;
  if (!next.logName_.empty()) logName_ = next.logName_;
  dlcFolder_ = next.dlcFolder_;
  pid_ = next.pid_;
  ready_.reset(next.ready_.release());
  deadline_ = next.deadline_;
  reaped_ = next.reaped_;
  killed_ = next.killed_;
  flagWritten_ = next.flagWritten_;
  basePath_ = PeerCall();
  rest_ = nullptr;
}

void JobOperation::Advance(JobHost& host, int64_t now) {
  if (phase_ == Phase::kBasePath) {
    basePath_.Expire(now);
    if (basePath_.waiting()) return;
    // The rest of the start runs here, from the loop; what it returns is
    // what this operation is from now on.
    const StartRest rest = std::move(rest_);
    std::unique_ptr<JobOperation> next = rest(host, basePath_.reply());
    TakeOver(*next);
  }
  if (phase_ == Phase::kReady) TakeReady(host, now);
  if (phase_ != Phase::kEnding) return;
  if (reaped_) return Finish(host);
  if (now < deadline_) return;
  if (killed_) return Finish(host);
  kill(pid_, SIGKILL);
  host.log().Error("job %s (pid %d) did not end within %lld ms of SIGTERM: killed", name_.c_str(),
                   static_cast<int>(pid_), static_cast<long long>(kJobEndWaitMs));
  killed_ = true;
  deadline_ = now + kKillWaitMs;
}

void JobOperation::TakeReady(JobHost& host, int64_t now) {
  char byte = 0;
  ssize_t got;
  do {
    got = read(ready_.get(), &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EAGAIN && now < deadline_) return;
  if (got != 1) return EndStart(StartResult::kNotOnBus, now);  // closed without a word, or too late
  ready_.reset();
  // A job whose ACTIVE could not be set would run unseen by the next start and
  // stop: it is stopped again.
  if (SetActiveFlag(host.log(), dlcFolder_, name_, 1, DurabilityOfFolder(dlcFolder_)) != kStatusOk) {
    return EndStart(StartResult::kActiveNotSet, now);
  }
  phase_ = Phase::kDone;
}

void JobOperation::EndStart(StartResult result, int64_t now) {
  ready_.reset();
  startResult_ = result;
  phase_ = Phase::kEnding;
  deadline_ = now + kJobEndWaitMs;
  // A process that was reaped is never signalled: its pid may be another's.
  if (!reaped_) kill(pid_, SIGTERM);
}

void JobOperation::Finish(JobHost& host) {
  phase_ = Phase::kDone;
  JobTable& table = host.jobs();
  const std::optional<int32_t> entry = table.Find(name_);
  if (start_) {
    RemoveJobRecord(dlcFolder_, pid_);
    if (entry) table.Remove(*entry);
    return;
  }
  if (!entry) return;
  RemoveJobRecord(dlcFolder_, table.at(*entry).pid);
  if (!flagWritten_) {
    // Stopped all the same: a later stop writes the flag, and signals nothing.
    table.at(*entry).pid = 0;
    table.at(*entry).ended = false;
    stopResult_ = StopResult::kActiveNotWritten;
    return;
  }
  table.Remove(*entry);
  stopResult_ = StopResult::kStopped;
}

}  // namespace kmard
