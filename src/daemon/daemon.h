// The daemon process from start-up to exit: one object that owns the
// configuration, the bus connection, the job table and the watchdog schedule,
// and one wait that serves them all.
#pragma once
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_context.h"
#include "bus/dbus_ptr.h"
#include "bus/method_table.h"
#include "common/daemon_config.h"
#include "common/logger.h"
#include "common/process_title.h"
#include "common/watchdog_schedule.h"
#include "daemon/daemon_properties.h"
#include "daemon/signals.h"
#include "daemon/static_jobs.h"
#include "jobprocess/job_table.h"
#include "jobprocess/service/job_start.h"

namespace kmard {

class Daemon final : public JobHost {
 public:
  // title: the command line's place, for the titles of the job processes.
  explicit Daemon(const ProcessTitle& title) : title_(title) {}
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Start-up with the configuration at configPath, serving, shutdown. Returns
  // the exit status: 1 for a start-up that ends before the bus connection is
  // attempted, 0 after a shutdown by signal or without the bus at start-up,
  // 1 after the bus was lost while serving.
  int Run(const std::string& configPath);

  const DaemonConfig& config() const override { return config_; }
  BusContext& bus() override { return bus_; }
  JobTable& jobs() override { return jobs_; }
  Logger& log() override { return log_; }
  ProcessTitle& title() override { return title_; }
  DatapoolCatalog& catalog() override { return catalog_; }
  void KeepAlive(int64_t withinMs) override;
  void AnswerWhenDone(PendingReply reply, std::unique_ptr<JobOperation> operation) override;
  sigset_t LeaveInJobProcess() override;

 private:
  bool LoadConfiguration(const std::string& path);
  // Connects, announces, registers; false when the daemon goes to its shutdown.
  bool Connect();
  // The main loop; returns the exit status of the shutdown that ends it.
  int Serve();
  // Serves every message the connection holds or can read without waiting;
  // a call for a job that a start or stop is busy with is held.
  void DispatchQueued();
  void Dispatch(MessagePtr message);
  // Whether message is a call of the daemon's interface for a job that a start
  // or stop is still busy with: it is served once that is done, and so finds
  // what a daemon that waited for it would have found.
  bool ForBusyJob(DBusMessage* message) const;
  // Serves the held calls whose job is no longer busy, in their order.
  void ServeHeld();
  // Drives the starts and stops that wait for their job processes and answers
  // those that are done.
  void AdvanceOperations();
  void Finished(std::unique_ptr<JobOperation> operation, PendingReply reply, bool isStatic);
  // Begins the static jobs' start, or the next of its jobs.
  void StartStaticJobs();
  void StartNextStaticJob();
  // Waits for the bus (when given), a signal, a job process's ready pipe or the
  // next deadline (watchdog, starts and stops), at most until deadlineMs (-1: no
  // limit of its own).
  void Wait(bool onBus, int64_t deadlineMs);
  // Takes the pending signals: notes quit and reopen, reaps ended children.
  void TakeSignals();
  void ReapChildren();
  // Removes the working folder (when this daemon owns the bus name and the
  // folder looks like run-time data), cancels the watchdog, says GOODBYE and
  // closes the log. Returns status.
  int Shutdown(int status);
  // The log's last error lines for the LastErrors property.
  std::vector<TimedText> LastErrors() const;

  // First member: it outlives everything else that may log.
  Logger log_;
  ProcessTitle title_;
  DaemonConfig config_;
  BusContext bus_;
  JobTable jobs_;
  DatapoolCatalog catalog_;
  WatchdogSchedule watchdog_;
  DaemonFacts facts_;  // what its properties show beyond the configuration and the jobs
  bool ownsBusName_ = false;
  bool watchdogOn_ = false;
  std::optional<SignalChannel> signals_;  // from the start-up's fifth step on
  bool quit_ = false;
  bool reopen_ = false;
  bool busLost_ = false;
  bool heapShared_ = false;  // a job process ran since the heap was last given back
  // What the last wait saw ready: the signal descriptor and the bus are read
  // only then, so a call costs no empty reads.
  bool signalsReady_ = true;
  bool busReady_ = true;
  // A start or stop that waits for its job process, and whom to answer.
  struct Awaited {
    std::unique_ptr<JobOperation> operation;
    PendingReply reply;
    bool isStatic;  // one of the static jobs' start: no caller, the next follows
  };
  std::vector<Awaited> awaited_;
  std::list<MessagePtr> held_;
  std::optional<StaticJobStart> staticStart_;  // while the static jobs start
};

// True for a working folder that the shutdown removes: one below /var/ or /tmp/
// without a blank, but never /var or /tmp themselves.
bool IsRunTimeFolder(const std::string& folder);

}  // namespace kmard
