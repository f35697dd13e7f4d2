// The daemon process from start-up to exit: one object that owns the
// configuration, the bus connection, the job table and the watchdog schedule,
// and one wait that serves them all.
#pragma once
#include <functional>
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
#include "jobconfig/methods/job_methods.h"
#include "daemon/jobs/job_control.h"
#include "daemon/jobs/job_start.h"

namespace kmard {

class Daemon final : public JobHost, public PeerWaits {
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
  JobTable& jobs() override { return jobs_.table; }
  Logger& log() override { return log_; }
  ProcessTitle& title() override { return title_; }
  DatapoolCatalog& catalog() override { return catalog_; }
  void AnswerWhenDone(PendingReply reply, std::unique_ptr<JobOperation> operation) override;
  sigset_t LeaveInJobProcess() override;
  void AnswerAfterPeer(const std::string& job, PeerCall call, PendingReply reply,
                       std::function<Answer(const StringReply&)> finish) override;

 private:
  // Triggers the watchdog when its schedule says so, never earlier.
  void KeepAlive();
  bool LoadConfiguration(const std::string& path);
  // Connects, announces, sends the watchdog registration; false when the
  // daemon goes to its shutdown.
  bool Connect();
  // Acts on the registration once the supervisor has answered or the wait
  // has ended, then goes on with the start-up.
  void TakeRegistration();
  // The rest of the start-up once the watchdog is settled: "kmard daemon
  // started." and the static jobs.
  void FinishStartUp();
  // Until then the daemon's own methods wait (they may find static jobs that
  // are not there yet, or start a job before the watchdog is settled).
  bool StartingUp() const { return registration_.has_value() || staticStart_.has_value(); }
  // Gives message to the peer call it answers (the registration, a start's or
  // a method's); false when it answers none.
  bool TakeReply(DBusMessage* message);
  // Answers the calls whose peer has answered or whose wait has ended.
  void AdvancePeerWaits();
  // Whether a start or a method waits for a peer: a shutdown waits for them.
  bool PeersAwaited() const { return !peerWaits_.empty() || !jobs_.awaited.empty(); }
  // The main loop; returns the exit status of the shutdown that ends it.
  int Serve();
  // Serves every message the connection holds or can read without waiting;
  // a call for a job that a start or stop is busy with is held.
  void DispatchQueued();
  void Dispatch(MessagePtr message);
  // Whether message is a call of the daemon's interface that has to wait: during
  // the start-up, or for a job that a start, a stop or a method waiting for a
  // peer is still busy with, or for a job file with the same LFJNAME (bus
  // name and DLF file): it is served once that is done, and so finds what a
  // daemon that waited for it would have found.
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
  JobControl jobs_;  // the running jobs, their starts and stops and the calls held for them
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
  // The start-up's watchdog registration while the supervisor has not answered.
  std::optional<PeerCall> registration_;
  // A method's call that waits for a peer, and how it is answered then.
  struct PeerWait {
    std::string job;  // the job file it works on: later calls for it wait behind
    PeerCall call;
    PendingReply reply;
    std::function<Answer(const StringReply&)> finish;
  };
  std::list<PeerWait> peerWaits_;
  std::optional<StaticJobStart> staticStart_;  // while the static jobs start
};

// True for a working folder that the shutdown removes: one below /var/ or /tmp/
// without a blank, but never /var or /tmp themselves.
bool IsRunTimeFolder(const std::string& folder);

}  // namespace kmard
