#include "jobprocess/service/sampling_loop.h"

#include <unistd.h>

#include "bus/watchdog.h"
#include "common/daemon_config.h"
#include "common/diag_log.h"
#include "common/file_tests.h"
#include "common/watchdog_schedule.h"
#include "jobprocess/conditions.h"
#include "jobprocess/dlf_start.h"
#include "jobprocess/loop_timing.h"
#include "jobprocess/service/log_reopen.h"
#include "logformat/dataset_writer.h"
#include "logformat/log_header.h"

namespace kmard {
namespace {

// A header or an open of the DLF file that failed is tried again after this
// pause, until it works; meanwhile no dataset goes to a file without its header.
constexpr uint32_t kFileRetryPauseMs = 1000;

class SamplingLoop {
 public:
  explicit SamplingLoop(JobService& service)
      : service_(service), job_(*service.job), config_(ProcessConfig()) {
    lastSample_ = clock_.Now();
    lastDataset_ = clock_.Now();
    lastFlush_ = clock_.Now();
    job_.dlfState = DlfState::kProbe;
  }

  void Run(volatile sig_atomic_t& stop) {
    const uint32_t slice = SleepSliceMicroseconds(job_.basicSampleTime);
    do {
      TriggerWatchdog();
      ReopenLogWhenAsked();
      // A lost bus ends the job like a stop, so that its data is flushed and kept.
      if (!PumpJobMessages(service_)) break;
      StepDlfState();
      usleep(slice);
    } while (stop == 0 && run_);
  }

 private:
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
        Sample();
        break;
    }
  }

  void Header() {
    const HeaderResult result = WriteHeader(job_, service_.dlfPath.c_str());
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
      retryFrom_ = clock_.Now();
      retrying_ = true;
    }
  }

  void RetryLater(WriteTrouble& trouble, const char* operation, int error) {
    trouble.Failed(service_.dlfPath, operation, error);
    retryFrom_ = clock_.Now();
    retrying_ = true;
  }

  bool RetryDue() {
    if (retrying_ && !IntervalElapsed(retryFrom_, kFileRetryPauseMs, clock_.Now())) return false;
    retrying_ = false;
    return true;
  }

  // Decides between a new file with a header and continuing the existing one.
  void Probe() {
    const DlfStart start = DecideDlfStart(ms32_PathExists(service_.dlfPath.c_str()) == 1, firstProbe_,
                                          job_.staticFlag == 1, job_.logFormat);
    job_.dlfState = start.next;
    full_ = start.full ? 1 : 0;
    firstProbe_ = false;
  }

  void Sample() {
    const uint32_t now = clock_.Now();
    if (!IntervalElapsed(lastSample_, job_.basicSampleTime, now)) return;
    uint8_t saveResult = 0;
    uint8_t masterResult = 0;
    SamplingPass(&job_);
    if (EvaluateMasterSaveConditions(&job_, &masterResult) != 0) return Fatal();
    if (masterResult == 1) {
      const bool elapsed = IntervalElapsed(lastDataset_, job_.triggerTime, now);
      if (SaveConditionsNeeded(job_.logMechanism, elapsed) == SaveEvaluation::kEvaluate &&
          EvaluateSaveConditions(&job_, full_, &saveResult) != 0) {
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
    lastSample_ = now;
  }

  void Fatal() {
    job_.dlfState = DlfState::kProbe;
    run_ = false;
    LogFormatted("%d: ms32_StartDataLogger: Fatal data logger error, data logger stopped", getpid());
  }

  JobService& service_;
  LogJob& job_;
  const DaemonConfig& config_;
  JobClock clock_;
  WatchdogSchedule watchdog_;
  uint32_t lastSample_ = 0;
  uint32_t lastDataset_ = 0;
  uint32_t lastFlush_ = 0;
  uint32_t retryFrom_ = 0;
  bool retrying_ = false;
  uint8_t full_ = 0;
  bool firstProbe_ = true;
  bool run_ = true;
};

}  // namespace

void RunSamplingLoop(JobService& service, volatile sig_atomic_t& stop) { SamplingLoop(service).Run(stop); }

}  // namespace kmard
