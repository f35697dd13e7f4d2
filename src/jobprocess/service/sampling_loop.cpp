#include "jobprocess/service/sampling_loop.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "bus/watchdog.h"
#include "common/daemon_config.h"
#include "common/diag_log.h"
#include "common/status.h"
#include "common/watchdog_schedule.h"
#include "datapool/catalog.h"
#include "jobprocess/conditions.h"
#include "jobprocess/dlf_start.h"
#include "jobprocess/loop_timing.h"
#include "jobprocess/service/log_reopen.h"
#include "logformat/dataset_writer.h"
#include "logformat/dlf_recovery.h"
#include "logformat/log_header.h"

namespace kmard {
namespace {

// A header or an open of the DLF file that failed is tried again after this
// pause, until it works; meanwhile no dataset goes to a file without its header.
constexpr uint32_t kFileRetryPauseMs = 1000;

constexpr int64_t kNsPerMs = 1000000;

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class SamplingLoop {
 public:
  SamplingLoop(JobService& service, const sigset_t& waitMask)
      : service_(service),
        job_(*service.job),
        config_(*service.config),
        waitMask_(waitMask),
        startNs_(MonotonicNs()),
        samples_(job_.basicSampleTime) {
    job_.dlfState = DlfState::kProbe;
    job_.dlfFile.SetDurable(config_.DurableSync);
  }

  // Every pass does what is due (watchdog trigger, method calls, file steps,
  // sample) and then sleeps until the next deadline or a bus message.
  void Run(volatile sig_atomic_t& stop) {
    bool readable = true;  // calls queued before the loop began are served at once
    bool starting = true;
    while (stop == 0 && run_) {
      TriggerWatchdog();
      ReopenLogWhenAsked(config_.Log_File);
      // A lost bus ends the job like a stop, so that its data is flushed and kept.
      if ((readable || MessagesQueued()) && !PumpJobMessages(service_)) break;
      readable = false;
      if (stop != 0 || !run_) break;
      const uint64_t now = ElapsedMs();
      const bool due = samples_.Due(now);
      // The file is begun at the start, after a failed step once the retry pause
      // is over, and after a method handed it over or deleted it at the next
      // sample: calls that come together see one file state.
      if (job_.dlfState != DlfState::kSampling && (starting || due || RetryWaitOver())) {
        starting = false;
        BeginFile();
        if (!run_) break;
      }
      if (due) {
        const uint32_t at = static_cast<uint32_t>(samples_.Take(now));
        // Without a file ready the sample is skipped, as it has nowhere to go.
        if (job_.dlfState == DlfState::kSampling) Sample(at);
        continue;
      }
      readable = WaitForWork();
    }
  }

 private:
  uint64_t ElapsedMs() const { return static_cast<uint64_t>((MonotonicNs() - startNs_) / kNsPerMs); }
  // The job clock of the file steps and the dataset decisions (wraps after 49 days).
  uint32_t Now() const { return static_cast<uint32_t>(ElapsedMs()); }

  // Messages already read from the socket, for example by a blocking call.
  bool MessagesQueued() const {
    return dbus_connection_get_dispatch_status(service_.connection.get()) == DBUS_DISPATCH_DATA_REMAINS;
  }

  // Sleeps on the bus connection until the next sample, watchdog trigger or
  // file retry is due, so that a method call wakes the job at once and nothing
  // else does. SIGTERM and SIGHUP get in only while waiting, so neither a stop
  // nor a reopen of the log waits for the timeout: the wait then ends (EINTR)
  // and the next pass looks at the flags. Returns true when the connection has
  // something to read (or was lost).
  bool WaitForWork() {
    DBusConnection* connection = service_.connection.get();
    if (MessagesQueued()) return true;
    int64_t deadlineNs = startNs_ + static_cast<int64_t>(samples_.next()) * kNsPerMs;
    if (retrying_ && job_.dlfState != DlfState::kSampling) {
      const uint32_t left = kFileRetryPauseMs - std::min(kFileRetryPauseMs, Now() - retryFrom_);
      deadlineNs = std::min(deadlineNs, MonotonicNs() + int64_t{left} * kNsPerMs);
    }
    if (config_.watchdog_interval > 0 && !watchdog_.Due(MonotonicMs())) {
      deadlineNs = std::min(deadlineNs, watchdog_.NextMs() * kNsPerMs);
    }
    const int64_t waitNs = std::max<int64_t>(0, deadlineNs - MonotonicNs());
    const timespec timeout{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
    pollfd bus{-1, POLLIN, 0};
    if (!dbus_connection_get_socket(connection, &bus.fd)) return true;
    // An answer the socket did not take at once goes out as soon as it can.
    if (dbus_connection_has_messages_to_send(connection)) bus.events |= POLLOUT;
    if (ppoll(&bus, 1, &timeout, &waitMask_) <= 0) return false;
    return bus.revents != 0;
  }

  // Takes the file steps (probe, header, open) one after the other until the
  // file is ready for datasets or a step has to wait for its retry pause.
  void BeginFile() {
    for (int step = 0; step < 4 && run_ && job_.dlfState != DlfState::kSampling; ++step) {
      const DlfState before = job_.dlfState;
      StepDlfState();
      if (job_.dlfState == before) break;
    }
  }

  bool RetryWaitOver() const { return retrying_ && IntervalElapsed(retryFrom_, kFileRetryPauseMs, Now()); }

  void TriggerWatchdog() {
    if (config_.watchdog_interval <= 0) return;
    const int64_t now = MonotonicMs();
    if (watchdog_.Due(now)) {
      ms32_TriggerWatchdog(&service_.bus);
      watchdog_.Triggered(now);
    }
  }

  void StepDlfState() {
    switch (job_.dlfState) {
      case DlfState::kProbe:
        Probe();
        break;
      case DlfState::kHeader:
        if (RetryDue()) Header();
        break;
      case DlfState::kOpen:
        if (RetryDue()) Open();
        break;
      default:
        break;
    }
  }

  void Header() {
    const HeaderResult result = WriteHeader(job_, ProcessCatalog(), service_.dlfPath.c_str());
    WriteTrouble& trouble = job_.dlfFile.Trouble();
    switch (result.outcome) {
      case HeaderOutcome::kWritten:
        trouble.Worked(service_.dlfPath);
        job_.dlfState = DlfState::kOpen;
        break;
      case HeaderOutcome::kNoRoom:
        // The file is full already: its datasets are dropped at the size limit
        // until a fetch or delete takes it away.
        job_.dlfState = DlfState::kOpen;
        break;
      case HeaderOutcome::kOpenFailed:
        RetryLater(trouble, "open", result.error);
        break;
      default:
        RetryLater(trouble, "header write", result.error);
        break;
    }
  }

  void Open() {
    if (job_.dlfFile.Open(service_.dlfPath.c_str())) {
      job_.dlfState = DlfState::kSampling;
    } else {
      // The stream has told why. The probe decides again: a file that is gone gets a header.
      job_.dlfState = DlfState::kProbe;
      retryFrom_ = Now();
      retrying_ = true;
    }
  }

  void RetryLater(WriteTrouble& trouble, const char* operation, int error) {
    trouble.Failed(service_.dlfPath, operation, error);
    retryFrom_ = Now();
    retrying_ = true;
  }

  bool RetryDue() {
    if (retrying_ && !IntervalElapsed(retryFrom_, kFileRetryPauseMs, Now())) return false;
    retrying_ = false;
    return true;
  }

  // Decides between a new file with a header and continuing the existing one.
  void Probe() {
    // What a power cut left at the file's end is cut off before anything is appended.
    RecoverDlfFile(service_.dlfPath.c_str(), job_.logFormat);
    struct stat st;
    const bool hasData = stat(service_.dlfPath.c_str(), &st) == 0 && st.st_size > 0;
    const DlfStart start = DecideDlfStart(hasData, firstProbe_, job_.staticFlag == 1, job_.logFormat);
    job_.dlfState = start.next;
    full_ = start.full ? 1 : 0;
    firstProbe_ = false;
  }

  // One sample at its deadline now (job clock, ms).
  void Sample(uint32_t now) {
    uint8_t saveResult = 0;
    uint8_t masterResult = 0;
    SamplingPass(&job_);
    if (EvaluateMasterSaveConditions(&job_, &masterResult) != kStatusOk) return Fatal();
    if (masterResult == 1) {
      const bool elapsed = IntervalElapsed(lastDataset_, job_.triggerTime, now);
      if (SaveConditionsNeeded(job_.logMechanism, elapsed) == SaveEvaluation::kEvaluate &&
          EvaluateSaveConditions(&job_, full_, &saveResult) != kStatusOk) {
        return Fatal();
      }
      if (DatasetDue(job_.logMechanism, elapsed, saveResult == 1)) {
        const WriteOutcome outcome = job_.writer.Write(job_, job_.dlfFile, full_ == 1);
        lastDataset_ = now;
        // A dropped or refused dataset, or one the disk did not take, is lost; the job goes on.
        if (outcome == WriteOutcome::kMissing) return Fatal();
        full_ = 0;
        if (IntervalElapsed(lastFlush_, config_.SyncInterval, now)) {
          job_.dlfFile.Flush();
          lastFlush_ = now;
        }
      }
    }
  }

  void Fatal() {
    job_.dlfState = DlfState::kProbe;
    run_ = false;
    LogFormatted("%d: ms32_StartDataLogger: Fatal data logger error, data logger stopped", getpid());
  }

  JobService& service_;
  LogJob& job_;
  const DaemonConfig& config_;
  const sigset_t waitMask_;
  const int64_t startNs_;
  SampleSchedule samples_;
  WatchdogSchedule watchdog_;
  uint32_t lastDataset_ = 0;
  uint32_t lastFlush_ = 0;
  uint32_t retryFrom_ = 0;
  bool retrying_ = false;
  uint8_t full_ = 0;
  bool firstProbe_ = true;
  bool run_ = true;
};

}  // namespace

void RunSamplingLoop(JobService& service, volatile sig_atomic_t& stop, const sigset_t& waitMask) {
  SamplingLoop(service, waitMask).Run(stop);
}

}  // namespace kmard
