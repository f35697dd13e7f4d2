#include "daemon/daemon.h"

#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bus/dbus_ptr.h"
#include "bus/presence.h"
#include "bus/watchdog.h"
#include "common/config_lines.h"
#include "common/file_tests.h"
#include "common/job_records.h"
#include "common/status.h"
#include "common/working_folder.h"
#include "daemon/command_line.h"
#include "daemon/dispatch.h"
#include "daemon/earlier_jobs.h"
#include "daemon/log_rotation.h"
#include "daemon/static_jobs.h"

namespace kmard {
namespace {

const char* const kMatchRules[] = {
    "type='signal',interface='kyr.vel.broadcast'",
    "type='signal',interface='kyr.vel.kmard'",
    // Not a message type the bus knows, so the bus refuses it; method calls reach
    // the daemon by their destination all the same.
    "type='method',interface='kyr.vel.kmard'",
};

// How a reaped job process ended, for the log.
std::string EndOf(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Milliseconds from now until deadlineMs, for poll: -1 without a deadline.
int TimeoutUntil(int64_t deadlineMs) {
  if (deadlineMs < 0) return -1;
  const int64_t left = deadlineMs - MonotonicMs();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60 * 60 * 1000));
}

}  // namespace

bool Daemon::LoadConfiguration(const std::string& path) {
  if (!ms32_PathExists(path.c_str())) {
    printf("No valid config file '%s'\n", path.c_str());
    return false;
  }
  // The stream stays open for the life of the process.
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) {
    printf("Could not open config file: %s", path.c_str());
    return false;
  }
  ConfigReadReport report;
  ms32_ReadDaemonConfig(file, &config_, &report);
  for (const std::string& message : report.messages) puts(message.c_str());
  if (config_.logTarget == LogTarget::kJournal) {
    log_.UseJournal();
  } else if (config_.Log_File.empty()) {
    printf("No log file entry found in config file -> send log msg to stdout\n");
  } else if (!log_.OpenFile(config_.Log_File)) {
    printf("Could not open log file: %s\n", config_.Log_File.c_str());
    return false;
  }
  if (config_.logTarget == LogTarget::kJournal || !config_.Log_File.empty()) {
    // Only into the log: standard output keeps the reader's own messages.
    for (const ConfigLineWarning& warning : CheckConfigLines(file, kConfigValueBuffer)) {
      if (warning.kind == ConfigLineWarning::Kind::kUnknownKey) {
        log_.Warning("kmard: unknown key '%s' in line %d of %s ignored", warning.key.c_str(), warning.line,
                     path.c_str());
      } else if (warning.kind == ConfigLineWarning::Kind::kPrefixKey) {
        log_.Warning("kmard: unknown key in line %d of %s read as key '%s'", warning.line, path.c_str(),
                     warning.key.c_str());
      }
    }
  }
  return true;
}

void Daemon::KeepAlive(int64_t withinMs) {
  if (!watchdogOn_) return;
  const int64_t now = MonotonicMs();
  if (watchdog_.Due(now + withinMs)) {
    ms32_TriggerWatchdog(&bus_);
    watchdog_.Triggered(now);
  }
}

bool Daemon::Connect() {
  std::string reason;
  if (ms32_DBusConnect(&bus_, &reason) != kStatusOk) {
    fprintf(stderr, "kmard: %s\n", reason.c_str());
    log_.Error("kmard: %s", reason.c_str());
    return false;
  }
  ownsBusName_ = true;
  log_.WriteBare(LogLevel::kInfo, dbus_bus_get_unique_name(bus_.connection));
  // Clients answer HELLO by setting up their jobs again: the job processes of an
  // earlier daemon must be gone before it, or those calls would reach them.
  EndEarlierJobs(&bus_, config_.DlcFolderTmp, log_);
  if (ms32_SendHello(&bus_) != kStatusOk) return false;
  for (const char* rule : kMatchRules) {
    dbus_bus_add_match(bus_.connection, rule, nullptr);
    dbus_connection_flush(bus_.connection);
  }
  if (config_.watchdog_interval > 0) {
    bus_.watchdogInterval = config_.watchdog_interval;
    bus_.watchdogCommand = config_.CMDOnWatchdog;
    // Without a registration nothing is triggered, here or in later job processes.
    if (SupervisorResult result = ms32_RegisterWatchdog(&bus_); result != SupervisorResult::kOk) {
      log_.Error("kmard: watchdog registration refused or unanswered (%d): no watchdog triggers",
                 RegisterStatusNumber(result));
      config_.watchdog_interval = 0;
      facts_.watchdog = WatchdogState::kRegistrationFailed;
    }
  }
  watchdogOn_ = config_.watchdog_interval > 0;
  if (watchdogOn_) facts_.watchdog = WatchdogState::kRegistered;
  return true;
}

int Daemon::Run(const std::string& configPath) {
  facts_.Started(configPath);
  if (!LoadConfiguration(configPath)) return EXIT_FAILURE;
  LogWorkingFolderConflicts(config_, log_);
  signals_.emplace();
  bus_.name = "kmard";
  bus_.version = kDaemonVersion;
  bus_.info = "unknown";
  bus_.description = "system daemon providing datalogger functionality";
  if (!Connect()) return Shutdown(EXIT_SUCCESS);
  log_.WriteBare(LogLevel::kNotice, "kmard daemon started.");
  if (StaticJobsEnabled(config_) && gs32_logger_start_static_logger_config(*this, config_.DlcFolderStatic.c_str(),
                                                                           config_.DlcFolderTmp.c_str()) != 0) {
    log_.WriteBare(LogLevel::kError, "Static dataloggers are corrupted");
  }
  return Serve();
}

void Daemon::ReapChildren() {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    if (pid == awaited_) awaitedReaped_ = true;
    const std::optional<int32_t> entry = jobs_.FindRunning(pid);
    if (!entry) continue;
    JobTableEntry& job = jobs_.at(*entry);
    job.ended = true;
    // Its pid may be given to another process now: no record may name it.
    RemoveJobRecord(config_.DlcFolderTmp, pid);
    // A stop's own SIGTERM is no news; a job that ended by itself stays in the
    // table until a stop, which then signals nothing.
    if (pid != awaited_) {
      log_.Warning("kmard: job %s (pid %d) ended by itself: %s", job.name.c_str(), static_cast<int>(pid),
                   EndOf(status).c_str());
    }
  }
}

void Daemon::TakeSignals() {
  if (!signals_) return;
  const SignalsTaken taken = signals_->Take();
  quit_ = quit_ || taken.quit;
  reopen_ = reopen_ || taken.reopen;
  if (taken.child) ReapChildren();
}

void Daemon::Wait(bool onBus, int64_t deadlineMs, int extraFd) {
  if (watchdogOn_ && (deadlineMs < 0 || watchdog_.NextMs() < deadlineMs)) deadlineMs = watchdog_.NextMs();
  pollfd fds[3] = {{signals_ ? signals_->fd() : -1, POLLIN, 0}, {extraFd, POLLIN, 0}, {-1, 0, 0}};
  nfds_t count = 2;
  int busFd = -1;
  if (onBus && dbus_connection_get_unix_fd(bus_.connection, &busFd)) {
    const short events = POLLIN | (dbus_connection_has_messages_to_send(bus_.connection) ? POLLOUT : 0);
    fds[count++] = {busFd, events, 0};
  }
  poll(fds, count, TimeoutUntil(deadlineMs));
}

bool Daemon::AwaitReaped(pid_t pid, int64_t deadlineMs) {
  awaited_ = pid;
  awaitedReaped_ = false;
  // The child may be gone already (its SIGCHLD then waits in the descriptor).
  TakeSignals();
  ReapChildren();
  while (!awaitedReaped_ && MonotonicMs() < deadlineMs) {
    KeepAlive(0);
    Wait(false, deadlineMs);
    TakeSignals();
  }
  awaited_ = 0;
  return awaitedReaped_;
}

bool Daemon::AwaitJobReady(int readyFd, int64_t deadlineMs) {
  for (;;) {
    pollfd ready{readyFd, POLLIN, 0};
    if (poll(&ready, 1, 0) > 0) {
      char byte = 0;
      ssize_t got;
      do {
        got = read(readyFd, &byte, 1);
      } while (got < 0 && errno == EINTR);
      return got == 1;  // 0: the job process closed it without a word, i.e. it ended
    }
    if (MonotonicMs() >= deadlineMs) return false;
    KeepAlive(0);
    Wait(false, deadlineMs, readyFd);
    TakeSignals();
  }
}

sigset_t Daemon::LeaveInJobProcess() {
  sigset_t mask = signals_ ? signals_->previousMask() : sigset_t{};
  if (!signals_) sigprocmask(SIG_SETMASK, nullptr, &mask);
  // Only the descriptor goes: the object is the daemon's, and never runs its
  // destructor in the job process.
  if (signals_ && signals_->fd() >= 0) close(signals_->fd());
  return mask;
}

void Daemon::DispatchQueued() {
  // Reads and writes what the socket allows without waiting, then serves every
  // message queued, also those that arrived during a handler's blocking call.
  dbus_connection_read_write(bus_.connection, 0);
  while (DBusMessage* raw = dbus_connection_pop_message(bus_.connection)) {
    MessagePtr message(raw);
    // A handler may block on another service for up to a bus call's timeout.
    KeepAlive(kBusCallTimeoutMs);
    if (!ServeDaemonProperties(bus_.connection, message.get(),
                               {facts_, config_, jobs_, [this] { return LastErrors(); }})) {
      DispatchMessage(message.get(), *this);
    }
    TakeSignals();
  }
}

std::vector<TimedText> Daemon::LastErrors() const {
  std::vector<TimedText> errors;
  // Microseconds since the epoch, as StartTime.
  for (const LoggedError& error : log_.LastErrors()) {
    errors.push_back({static_cast<uint64_t>(error.time) * 1000000u, error.text});
  }
  return errors;
}

int Daemon::Serve() {
  for (;;) {
    TakeSignals();
    if (reopen_) {
      reopen_ = false;
      FollowLogRotation(config_.Log_File, jobs_, log_);
    }
    if (quit_) return Shutdown(EXIT_SUCCESS);
    KeepAlive(0);
    DispatchQueued();
    if (!dbus_connection_get_is_connected(bus_.connection)) {
      log_.Error("kmard: bus connection lost: shutting down");
      return Shutdown(EXIT_FAILURE);
    }
    if (quit_ || reopen_) continue;
    // Also wakes when the count of suppressed caller lines is due in the log.
    Wait(true, log_.WriteDueNotes());
  }
}

bool IsRunTimeFolder(const std::string& folder) {
  // Judged on the normalised path: "/tmp/../opt/x" is /opt/x.
  const std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
  const std::string normal = path.string();
  if ((normal.find("/var/") == std::string::npos && normal.find("/tmp/") == std::string::npos) ||
      normal.find(' ') != std::string::npos) {
    return false;
  }
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  // The system folders themselves are never the working folder of the jobs.
  for (const char* system : {"/", "/var", "/var/", "/tmp", "/tmp/"}) {
    if (normal == system) return false;
  }
  return true;
}

int Daemon::Shutdown(int status) {
  const std::string& folder = config_.DlcFolderTmp;
  // Only run-time folders are removed; another instance may own a shared one.
  if (ownsBusName_ && IsRunTimeFolder(folder)) RemoveWorkingFolder(folder, config_, log_);
  // Sent whether or not a registration was made.
  ms32_CancelWatchdog(&bus_);
  if (bus_.connection != nullptr && dbus_connection_get_is_connected(bus_.connection)) {
    ms32_SendGoodbye(&bus_);
  }
  // A lost shared connection has left libdbus's table of shared connections:
  // the daemon's reference is then its last, and releasing it frees it. One
  // still connected stays with libdbus, which must not see its last unref.
  if (bus_.connection != nullptr && !dbus_connection_get_is_connected(bus_.connection)) {
    dbus_connection_unref(bus_.connection);
    bus_.connection = nullptr;
  }
  log_.Close();
  fflush(stdout);
  return status;
}

}  // namespace kmard
