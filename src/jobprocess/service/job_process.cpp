#include "jobprocess/service/job_process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include "bus/presence.h"
#include "bus/watchdog.h"
#include "common/daemon_config.h"
#include "common/file_io.h"
#include "common/file_tests.h"
#include "common/leak_check.h"
#include "common/logger.h"
#include "common/process_title.h"
#include "common/status.h"
#include "common/watchdog_schedule.h"
#include "jobprocess/log_job_loader.h"
#include "jobprocess/service/job_bus.h"
#include "jobprocess/service/job_signals.h"
#include "jobprocess/service/real_time.h"
#include "jobprocess/service/sampling_loop.h"
#include "logformat/dataset_writer.h"

namespace kmard {
namespace {

// The job's watchdog registration, waited for as long as a peer may take while
// a stop is still seen; calls for the job that come first are kept for the
// sampling loop's first pump. Returns the supervisor's result, or nothing when
// SIGTERM came first (the exit sequence then cancels whatever the supervisor
// registers).
std::optional<SupervisorResult> AwaitRegistration(JobService& service, JobSignals& signals) {
  DBusConnection* connection = service.connection.get();
  PeerCall call = RegisterWatchdogLater(service.bus, MonotonicMs());
  int busFd = -1;
  dbus_connection_get_unix_fd(connection, &busFd);
  while (call.waiting()) {
    if (!dbus_connection_read_write(connection, 0)) break;  // the bus is gone: no answer
    while (DBusMessage* raw = dbus_connection_pop_message(connection)) {
      MessagePtr message(raw);
      if (!call.TakeReply(raw)) service.early.push_back(std::move(message));
    }
    call.Expire(MonotonicMs());
    if (!call.waiting()) break;
    pollfd fds[] = {{signals.fd(), POLLIN, 0}, {busFd, POLLIN, 0}};
    const int64_t left = std::max<int64_t>(0, call.deadlineMs() - MonotonicMs());
    poll(fds, 2, static_cast<int>(left));
    if (fds[0].revents != 0) {
      signals.Take();
      if (signals.stop()) return std::nullopt;
    }
  }
  return SupervisorResultOf(call.reply());
}

// Joins the bus and registers the watchdog. Returns false when the loop must not run.
bool StartOnBus(JobService& service, const DaemonConfig& config, int readyFd, JobSignals& signals) {
  Logger& log = *service.log;
  if (ConnectJobBus(service) != 0) {
    log.WriteBare(LogLevel::kError, "(" + std::to_string(log.pid()) + ": ms32_StartDataLogger Can't get on the bus");
    return false;
  }
  // The start's answer waits for this byte: the job can be called from now on.
  if (readyFd >= 0) {
    const char byte = 1;
    if (write(readyFd, &byte, 1) != 1) log.Error("ms32_StartDataLogger ready not told");
    close(readyFd);
  }
  const char* unique = dbus_bus_get_unique_name(service.connection.get());
  log.WriteBare(LogLevel::kInfo, unique);
  log.Info("ms32_StartDataLogger Child on the Bus:%s, %s", service.bus.name.c_str(), unique);
  const std::string rule = std::string("type='method_call',interface='") + kJobInterface + "'";
  dbus_bus_add_match(service.connection.get(), rule.c_str(), nullptr);
  dbus_connection_flush(service.connection.get());

  if (config.watchdog_interval > 0) {
    service.bus.watchdogInterval = config.watchdog_interval;
    service.bus.watchdogCommand = config.CMDOnWatchdog;
    const std::optional<SupervisorResult> registered = AwaitRegistration(service, signals);
    if (!registered) return false;  // stopped before the supervisor answered
    if (*registered != SupervisorResult::kOk) {
      log.Error("ms32_StartDataLogger Can't register WD, prepare for reset");
      return false;
    }
  }
  return true;
}

}  // namespace

void RunJobProcess(std::unique_ptr<LogJob> owned, const DaemonConfig& config, const DatapoolCatalog& catalog,
                   Logger& log, ProcessTitle& title, const JobName& jobName, const sigset_t& signalMask,
                   int daemonBusSocket, int readyFd) {
  // Only the descriptor goes: the daemon's connection object is never touched here.
  if (daemonBusSocket >= 0) close(daemonBusSocket);
  title.Set("kmard: job " + jobName.str());
  log.SetJob(jobName.str());
  log.Notice("I'm started: Data Logger %s", jobName.c_str());
  // Every signal the daemon handles gets the job's own disposition here, so
  // that none of the daemon's stays in force: only SIGTERM ends a job, through
  // its exit sequence; SIGHUP reopens the diagnostic log after a rotation (both
  // read from the job's signal descriptor); SIGINT (a stray Ctrl-C) is ignored,
  // as are the others below, so that a write past the file-size limit or to a
  // closed pipe fails with an error the job handles instead of ending it. The
  // job has no children, so SIGCHLD goes back to its default.
  JobSignals signals(log);  // SIGTERM and SIGHUP stay blocked, as the start left them
  for (int ignored : {SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ}) signal(ignored, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  sigset_t running = signalMask;
  sigaddset(&running, SIGTERM);
  sigaddset(&running, SIGHUP);
  sigprocmask(SIG_SETMASK, &running, nullptr);

  LogJob& job = *owned;
  JobService service;
  service.job = &job;
  service.config = &config;
  service.catalog = &catalog;
  service.log = &log;
  job.dlfFile.SetLog(&log);
  service.bus.name = JobNameWord(job.name);
  service.dlfPath = JobDlfPath(config.DlfFolder, job.name);
  service.fetchPath = service.dlfPath + kFetchSuffix;
  service.cleanClose.SetWorkingFolder(config.DlcFolderTmp);

  if (StartOnBus(service, config, readyFd, signals)) {
    job.writer.FullDatasets().interval = config.FullDatasetInt;
    if (!ms32_IsDir(config.DlfFolder.c_str())) {
      MakeFolders(config.DlfFolder);
    }
    // The set-up is done: what it mapped is what the passes use.
    EnterRealTime(config.JobPriority, log);
    RunSamplingLoop(service, signals);
  }

  // Exit sequence: nothing of the job's data may stay in memory. A file closed
  // cleanly is recorded as such for the next start.
  CloseDlf(service);
  service.cleanClose.Record(service.dlfPath, log);
  log.WriteBare(LogLevel::kNotice, "I'm stopped: Loggerjob pid: " + std::to_string(log.pid()) + ":");
  ReleaseLogJob(&job);
  if (service.connection) {
    if (dbus_connection_get_is_connected(service.connection.get())) ms32_SendGoodbye(&service.bus);
    ms32_CancelWatchdog(&service.bus);
    service.connection.reset();
  }
  fflush(nullptr);
  // Whatever the job allocated is released by now; the daemon's objects copied at
  // the fork are still reachable and not ours to tear down.
  CheckLeaksBeforeQuickExit();
  _exit(0);
}

}  // namespace kmard
