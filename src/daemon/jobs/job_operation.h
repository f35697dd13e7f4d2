// A job start or stop that has sent its work off and waits for a job process:
// for a new one to hold its bus name, or for one that was sent SIGTERM to end.
// The daemon's loop owns it and drives it from its one wait (the ready pipe,
// the reaping of its children, the deadline), so that nothing else waits
// meanwhile; its result is the start's or the stop's answer.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bus/peer_call.h"
#include "common/file_io.h"

namespace kmard {

class JobHost;

// How long a job process may take to end after SIGTERM before it is killed.
constexpr int64_t kJobEndWaitMs = 5000;
// How long a start waits for its job process to hold its bus name: well within
// the watchdog's trigger period.
constexpr int64_t kJobReadyWaitMs = 3000;

// How a job start ended.
enum class StartResult {
  kStarted,
  kNameInvalid,       // the job's name, or a bus name or path made from it, is unusable
  kNoJobFile,         // no such job
  kJobFileNotOpened,  // its file is there but does not open (permissions, a read-only folder, a link)
  kCorruptedJobFile,  // its file has no ACTIVE
  kAlreadyActive,     // ACTIVE is not 0
  kDatapoolsFailed,   // the datapools could not be catalogued
  kLoadFailed,        // the job file does not load
  kNoMemory,          // the job table could not grow
  kAlreadyRunning,    // the job table holds the name
  kNoProcess,         // no process could be forked
  kActiveNotSet,      // ACTIVE could not be set: the job process was stopped again
  kTooManyJobs,       // MaxJobs job processes are running
  kNotOnBus,          // the job process did not take its bus name in time: it was ended
};

// How a job stop ended.
enum class StopResult {
  kStopped,
  kNoJobFile,         // no such job
  kNoneRunning,       // the job table is empty
  kNotRunning,        // the job is not in the table, or its process cannot be signalled
  kActiveNotWritten,  // stopped, but ACTIVE still says 1: the entry stays without a process
};

class JobOperation;

// The rest of a start once the data service has answered its GetBasePath call.
using StartRest = std::function<std::unique_ptr<JobOperation>(JobHost& host, const StringReply& basePath)>;

class JobOperation {
 public:
  // A start answered at once with result.
  static std::unique_ptr<JobOperation> Started(StartResult result);
  // A stop answered at once with result.
  static std::unique_ptr<JobOperation> Stopped(StopResult result);
  // A start of job name that waits for the data service's answer to basePath;
  // rest then goes on with it, and the operation becomes what rest returns.
  static std::unique_ptr<JobOperation> AwaitBasePath(std::string name, PeerCall basePath, StartRest rest);
  // A start whose job process pid (entered in the table as name) was forked
  // and will write one byte to readFd (the read end of its ready pipe, which
  // the operation owns from here on) once it
  // holds its bus name, or close it without one.
  static std::unique_ptr<JobOperation> AwaitReady(std::string name, std::string dlcFolder, pid_t pid, int readFd,
                                                  int64_t now);
  // A stop that sent SIGTERM to pid (0: the process ended before, nothing was
  // sent) and wrote ACTIVE (flagWritten when it could).
  static std::unique_ptr<JobOperation> AwaitEnd(std::string name, std::string dlcFolder, pid_t pid, bool flagWritten,
                                                int64_t now);

  JobOperation(const JobOperation&) = delete;
  JobOperation& operator=(const JobOperation&) = delete;

  // Takes what happened since the last call: the ready byte or the pipe's end,
  // a reaping (Reaped) or a passed deadline. A job process that does not end
  // within kJobEndWaitMs of SIGTERM is killed (logged); one that still lingers
  // a while after SIGKILL is left to be reaped whenever it ends.
  void Advance(JobHost& host, int64_t now);
  // The daemon reaped pid: the operation's process when it is its pid.
  void Reaped(pid_t pid);
  // Takes message when it is the answer the operation waits for: true then.
  bool TakeReply(DBusMessage* message);

  bool done() const { return phase_ == Phase::kDone; }
  bool isStart() const { return start_; }
  StartResult startResult() const { return startResult_; }
  StopResult stopResult() const { return stopResult_; }
  // The job the operation works on ("" for one answered at once).
  const std::string& name() const { return name_; }
  // Its LFJNAME ("" when not known): the bus name and DLF file that its job
  // process takes or still holds, which another job file may name as well.
  const std::string& logName() const { return logName_; }
  void SetLogName(std::string logName) { logName_ = std::move(logName); }
  // The job process it sent SIGTERM and waits for (0 when none): its end is no news.
  pid_t ending() const { return phase_ == Phase::kEnding ? pid_ : 0; }
  // The ready pipe to wait on (-1 when none).
  int readyFd() const { return phase_ == Phase::kReady ? ready_.get() : -1; }
  // The monotonic time (ms) at which Advance has to be called at the latest (-1: none).
  int64_t deadlineMs() const {
    if (phase_ == Phase::kBasePath) return basePath_.waiting() ? basePath_.deadlineMs() : 0;
    return done() ? -1 : deadline_;
  }

 private:
  enum class Phase { kBasePath, kReady, kEnding, kDone };
  JobOperation() = default;

  // Becomes next, the operation that the rest of the start returned.
  void TakeOver(JobOperation& next);

  void TakeReady(JobHost& host, int64_t now);
  // SIGTERM (unless the process was reaped) and the wait for its end, after which
  // the start fails with result.
  void EndStart(StartResult result, int64_t now);
  // The process has ended (or is given up on): the table and the job record follow.
  void Finish(JobHost& host);

  Phase phase_ = Phase::kDone;
  bool start_ = true;
  StartResult startResult_ = StartResult::kStarted;
  StopResult stopResult_ = StopResult::kStopped;
  std::string name_;
  std::string logName_;
  std::string dlcFolder_;
  pid_t pid_ = 0;
  UniqueFd ready_;
  int64_t deadline_ = 0;
  bool reaped_ = false;
  bool killed_ = false;
  bool flagWritten_ = true;
  PeerCall basePath_;
  StartRest rest_;
};

}  // namespace kmard
