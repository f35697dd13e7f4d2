#include "jobprocess/service/sampling_loop.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "bus/watchdog.h"
#include "common/daemon_config.h"
#include "common/status.h"
#include "common/watchdog_schedule.h"
#include "datapool/catalog.h"
#include "jobprocess/conditions.h"
#include "jobprocess/dlf_recovery.h"
#include "jobprocess/dlf_start.h"
#include "jobprocess/loop_timing.h"
#include "jobprocess/service/real_time.h"
#include "logformat/dataset_writer.h"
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
  SamplingLoop(JobService& service, JobSignals& signals)
      : service_(service),
        job_(*service.job),
        config_(*service.config),
        signals_(signals),
        startNs_(MonotonicNs()),
        samples_(job_.basicSampleTime) {
    job_.dlfState = DlfState::kProbe;
    job_.dlfFile.SetDurable(config_.DurableSync);
    if (!dbus_connection_get_socket(service_.connection.get(), &busSocket_)) busSocket_ = -1;
  }

  // Every pass does what is due (watchdog trigger, method calls, file steps,
  // sample) and ends in one wait: until the next deadline or a bus message, or
  // none at all when a deadline has passed already. That wait is where SIGTERM
  // and SIGHUP are seen and where the bus is looked at, and every pass has it, so
  // a job whose sampling cannot keep up still answers its methods within one
  // pass and still stops through its exit sequence: overload slows sampling,
  // never control.
  void Run() {
    bool readable = true;  // calls queued before the loop began are served at once
    signals_.Take();       // a stop that came during the start
    while (!signals_.stop() && run_) {
      // Its flush may have read calls off the socket that no wait would report.
      if (TriggerWatchdog()) readable = true;
      signals_.ReopenLogWhenAsked(config_.Log_File, *service_.log);
      // A lost bus ends the job like a stop, so that its data is flushed and kept.
      if (readable && !Pump()) break;
      if (signals_.stop()) break;
      // The file is begun at the start, at once after a method handed it over or
      // deleted it (so that the next call finds the new file), and after a failed
      // step once the retry pause is over.
      if (job_.dlfState != DlfState::kSampling && (!retrying_ || RetryWaitOver())) {
        BeginFile();
        if (!run_) break;
      }
      const uint64_t now = ElapsedMs();
      if (samples_.Due(now)) {
        const uint32_t at = static_cast<uint32_t>(samples_.Take(now));
        NoteMissedSamples(now);
        // Without a file ready the sample is skipped, as it has nowhere to go.
        if (job_.dlfState == DlfState::kSampling) Sample(at);
        if (!run_) break;
      }
      if (!realTimeEndTold_ && RealTimeEnded()) {
        LogRealTimeEnded(*service_.log);
        realTimeEndTold_ = true;
      }
      readable = WaitForWork();
    }
    if (missed_.open()) {
      service_.log->Warning("sampling ended behind its period: %llu samples missed",
                            static_cast<unsigned long long>(missed_.count()));
    }
  }

 private:
  uint64_t ElapsedMs() const { return static_cast<uint64_t>((MonotonicNs() - startNs_) / kNsPerMs); }
  // The job clock of the file steps and the dataset decisions (wraps after 49 days).
  uint32_t Now() const { return static_cast<uint32_t>(ElapsedMs()); }

  // Serves the calls that arrived. Whether answers are still waiting for the
  // socket is asked only here, after something arrived, not at every wait.
  bool Pump() {
    if (!PumpJobMessages(service_)) return false;
    sending_ = dbus_connection_has_messages_to_send(service_.connection.get());
    return true;
  }

  // Counts the samples the last pass was too slow for, for ReqJobStatus, and
  // logs where a stretch of them begins and ends.
  void NoteMissedSamples(uint64_t now) {
    job_.missedSamples = samples_.missed();
    switch (missed_.Update(now, samples_.missed())) {
      case MissedStretch::Change::kBegan:
        service_.log->Warning("sampling cannot keep up with its period of %lu ms: samples are missed",
                              static_cast<unsigned long>(job_.basicSampleTime));
        break;
      case MissedStretch::Change::kEnded:
        service_.log->Notice("sampling keeps up again: %llu samples missed",
                             static_cast<unsigned long long>(missed_.count()));
        break;
      default:
        break;
    }
  }

  // The one wait of a pass, on the bus socket and the signal descriptor until
  // the next sample, watchdog trigger or file retry is due (no wait when one is
  // due already), so that a method call or a signal wakes the job at once and
  // nothing else does. The signals are read only when one came. Returns true
  // when the connection has something to read or to write (or was lost).
  bool WaitForWork() {
    if (busSocket_ < 0) {  // no socket to wait on: the pump tells what became of the bus
      signals_.Take();
      return true;
    }
    int64_t deadlineNs = startNs_ + static_cast<int64_t>(samples_.next()) * kNsPerMs;
    if (retrying_ && job_.dlfState != DlfState::kSampling) {
      const uint32_t left = kFileRetryPauseMs - std::min(kFileRetryPauseMs, Now() - retryFrom_);
      deadlineNs = std::min(deadlineNs, MonotonicNs() + int64_t{left} * kNsPerMs);
    }
    if (config_.watchdog_interval > 0) {
      const int64_t nowMs = MonotonicMs();
      deadlineNs = std::min(deadlineNs, (watchdog_.Due(nowMs) ? nowMs : watchdog_.NextMs()) * kNsPerMs);
    }
    // The count of suppressed caller lines goes into the log once its interval is over.
    if (const int64_t noteMs = service_.log->WriteDueNotes(); noteMs >= 0) {
      deadlineNs = std::min(deadlineNs, noteMs * kNsPerMs);
    }
    const int64_t waitNs = std::max<int64_t>(0, deadlineNs - MonotonicNs());
    const timespec timeout{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
    // An answer the socket did not take at once goes out as soon as it can.
    pollfd fds[2] = {{busSocket_, static_cast<short>(sending_ ? POLLIN | POLLOUT : POLLIN), 0},
                     {signals_.fd(), POLLIN, 0}};
    if (ppoll(fds, 2, &timeout, nullptr) <= 0) return false;
    // Both are looked at, so that a stream of calls cannot hold a stop off.
    if (fds[1].revents != 0) signals_.Take();
    return fds[0].revents != 0;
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

  // Returns true when the trigger went out.
  bool TriggerWatchdog() {
    if (config_.watchdog_interval <= 0) return false;
    const int64_t now = MonotonicMs();
    if (!watchdog_.Due(now)) return false;
    ms32_TriggerWatchdog(&service_.bus);
    watchdog_.Triggered(now);
    return true;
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
    const HeaderResult result = WriteHeader(job_, *service_.catalog, service_.dlfPath.c_str(), *service_.log);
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
    // A file its last writer did not close cleanly (a kill, a power cut) loses
    // what is no whole dataset at its end before anything is appended.
    if (!service_.cleanClose.Take(service_.dlfPath)) {
      if (job_.logFormat == LogFormat::kAsciiCsv) {
        CsvTitle csv{CsvTitleLine(job_, *service_.catalog), {}};
        for (const SampleCondition& variable : job_.variables) {
          DlfVariable& column = csv.variables.emplace_back();
          column.typeId = static_cast<int32_t>(variable.typeId);
          column.size = static_cast<int32_t>(variable.size);
        }
        RecoverDlfFile(service_.dlfPath.c_str(), job_.logFormat, *service_.log, &csv);
      } else {
        RecoverDlfFile(service_.dlfPath.c_str(), job_.logFormat, *service_.log);
      }
    }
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
        const WriteOutcome outcome = job_.writer.Write(job_, job_, job_.dlfFile, full_ == 1);
        // The values the dataset took are no longer news: their change marks go.
        job_.ClearMarks(job_.writer.Taken());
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
    service_.log->Error("ms32_StartDataLogger: Fatal data logger error, data logger stopped");
  }

  JobService& service_;
  LogJob& job_;
  const DaemonConfig& config_;
  JobSignals& signals_;
  const int64_t startNs_;
  SampleSchedule samples_;
  MissedStretch missed_;
  WatchdogSchedule watchdog_;
  int busSocket_ = -1;
  bool sending_ = false;  // answers wait for room in the socket
  uint32_t lastDataset_ = 0;
  uint32_t lastFlush_ = 0;
  uint32_t retryFrom_ = 0;
  bool retrying_ = false;
  uint8_t full_ = 0;
  bool firstProbe_ = true;
  bool run_ = true;
  bool realTimeEndTold_ = false;  // the time limit ended real-time sampling, and the log says so
};

}  // namespace

void RunSamplingLoop(JobService& service, JobSignals& signals) { SamplingLoop(service, signals).Run(); }

}  // namespace kmard
