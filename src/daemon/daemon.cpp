#include "daemon/daemon.h"

#include <malloc.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus/dbus_ptr.h"
#include "bus/presence.h"
#include "bus/watchdog.h"
#include "common/bus_names.h"
#include "common/config_lines.h"
#include "common/file_tests.h"
#include "common/job_records.h"
#include "common/path_text.h"
#include "common/status.h"
#include "common/working_folder.h"
#include "daemon/command_line.h"
#include "daemon/dispatch.h"
#include "daemon/earlier_jobs.h"
#include "daemon/job_answers.h"
#include "daemon/log_rotation.h"
#include "daemon/static_jobs.h"
#include "jobconfig/dlc_path.h"

namespace kmard {
namespace {

const char* const kMatchRules[] = {
    "type='signal',interface='kyr.vel.broadcast'",
    "type='signal',interface='kyr.vel.kmard'",
    // Not a message type the bus knows, so the bus refuses it; method calls reach
    // the daemon by their destination all the same.
    "type='method',interface='kyr.vel.kmard'",
};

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

void Daemon::KeepAlive() {
  if (watchdogOn_ && watchdog_.Feed(MonotonicMs())) ms32_TriggerWatchdog(&bus_);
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
    // The loop waits for the answer as long as a peer may take, and the
    // start-up goes on once it is there (TakeRegistration).
    registration_ = RegisterWatchdogLater(bus_, MonotonicMs());
    facts_.watchdog = WatchdogState::kRegistering;
  }
  return true;
}

void Daemon::TakeRegistration() {
  const PeerCall call = std::move(*registration_);
  registration_.reset();
  const SupervisorResult result = SupervisorResultOf(call.reply());
  if (result == SupervisorResult::kOk) {
    watchdogOn_ = true;
    facts_.watchdog = WatchdogState::kRegistered;
  } else {
    // Without a registration nothing is triggered, here or in later job processes.
    log_.Error("kmard: watchdog registration refused or unanswered (%d): no watchdog triggers",
               RegisterStatusNumber(result));
    config_.watchdog_interval = 0;
    facts_.watchdog = WatchdogState::kRegistrationFailed;
    // A supervisor that takes the call after the wait ended would keep a
    // registration that nobody feeds: it is cancelled.
    if (call.timedOut()) SendCancelWatchdog(bus_);
  }
  FinishStartUp();
}

void Daemon::FinishStartUp() {
  log_.WriteBare(LogLevel::kNotice, "kmard daemon started.");
  if (StaticJobsEnabled(config_)) StartStaticJobs();
  // The calls that came during the start-up, in their order.
  ServeHeld();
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
  if (!registration_) FinishStartUp();
  return Serve();
}

void Daemon::StartStaticJobs() {
  staticStart_.emplace(config_.DlcFolderStatic, config_.DlcFolderTmp);
  if (!staticStart_->Begin(*this)) {
    staticStart_.reset();
    log_.WriteBare(LogLevel::kError, "Static dataloggers are corrupted");
    return;
  }
  StartNextStaticJob();
}

void Daemon::StartNextStaticJob() {
  // A shutdown asked for meanwhile starts no further job.
  while (staticStart_ && !quit_) {
    std::unique_ptr<JobOperation> operation = staticStart_->Next(*this);
    if (!operation) {
      const bool failed = staticStart_->failed();
      staticStart_.reset();
      if (failed) log_.WriteBare(LogLevel::kError, "Static dataloggers are corrupted");
      return;
    }
    if (!operation->done()) {
      jobs_.awaited.push_back({std::move(operation), PendingReply(nullptr, nullptr, ""), true});
      return;
    }
    // A job that cannot start keeps none of the others from starting.
    if (operation->startResult() != StartResult::kStarted) staticStart_->Failed(*this, operation->startResult());
  }
}

void Daemon::ReapChildren() {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) jobs_.Reaped(pid, status, config_.DlcFolderTmp, log_);
}

void Daemon::TakeSignals() {
  if (!signals_ || !signalsReady_) return;
  signalsReady_ = false;
  const SignalsTaken taken = signals_->Take();
  quit_ = quit_ || taken.quit;
  reopen_ = reopen_ || taken.reopen;
  if (taken.child) ReapChildren();
}

void Daemon::Wait(bool onBus, int64_t deadlineMs) {
  auto sooner = [&deadlineMs](int64_t other) {
    if (other >= 0 && (deadlineMs < 0 || other < deadlineMs)) deadlineMs = other;
  };
  // A watchdog not yet triggered (just registered) is due at once.
  if (watchdogOn_) sooner(std::max<int64_t>(0, watchdog_.NextMs()));
  if (registration_) sooner(registration_->deadlineMs());
  for (const PeerWait& wait : peerWaits_) sooner(wait.call.deadlineMs());
  std::vector<pollfd> fds{{signals_ ? signals_->fd() : -1, POLLIN, 0}};
  jobs_.AddWaits(fds, deadlineMs);
  int busFd = -1;
  if (onBus && dbus_connection_get_unix_fd(bus_.connection, &busFd)) {
    const short events = POLLIN | (dbus_connection_has_messages_to_send(bus_.connection) ? POLLOUT : 0);
    fds.push_back({busFd, events, 0});
  }
  poll(fds.data(), fds.size(), TimeoutUntil(deadlineMs));
  signalsReady_ = fds.front().revents != 0;
  busReady_ = busFd >= 0 && fds.back().revents != 0;
}

void Daemon::AnswerWhenDone(PendingReply reply, std::unique_ptr<JobOperation> operation) {
  jobs_.awaited.push_back({std::move(operation), std::move(reply), false});
}

void Daemon::AnswerAfterPeer(const std::string& job, PeerCall call, PendingReply reply,
                             std::function<Answer(const StringReply&)> finish) {
  if (!call.waiting()) return reply.Send(finish(call.reply()), log_);
  peerWaits_.push_back({job, std::move(call), std::move(reply), std::move(finish)});
}

bool Daemon::TakeReply(DBusMessage* message) {
  const int type = dbus_message_get_type(message);
  if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR) return false;
  if (registration_ && registration_->TakeReply(message)) return true;
  for (PeerWait& wait : peerWaits_) {
    if (wait.call.TakeReply(message)) return true;
  }
  return jobs_.TakeReply(message);
}

void Daemon::AdvancePeerWaits() {
  const int64_t now = MonotonicMs();
  if (registration_) {
    registration_->Expire(now);
    if (!registration_->waiting()) TakeRegistration();
  }
  bool answered = false;
  for (auto wait = peerWaits_.begin(); wait != peerWaits_.end();) {
    wait->call.Expire(now);
    if (wait->call.waiting()) {
      ++wait;
      continue;
    }
    PeerWait done = std::move(*wait);
    wait = peerWaits_.erase(wait);
    done.reply.Send(done.finish(done.call.reply()), log_);
    answered = true;
  }
  // The calls that waited for these jobs.
  if (answered) ServeHeld();
}

void Daemon::AdvanceOperations() {
  bool finished = true;
  while (finished) {
    finished = false;
    const int64_t now = MonotonicMs();
    // Index by index: a finished static start appends the next one.
    for (size_t index = 0; index < jobs_.awaited.size();) {
      jobs_.awaited[index].operation->Advance(*this, now);
      if (!jobs_.awaited[index].operation->done()) {
        ++index;
        continue;
      }
      AwaitedOperation done = std::move(jobs_.awaited[index]);
      jobs_.awaited.erase(jobs_.awaited.begin() + static_cast<std::ptrdiff_t>(index));
      Finished(std::move(done.operation), std::move(done.reply), done.isStatic);
      finished = true;
    }
    // The calls that waited for these jobs; they may start or stop again. A
    // shutdown serves nothing new.
    if (finished && !quit_ && !busLost_) ServeHeld();
  }
}

void Daemon::Finished(std::unique_ptr<JobOperation> operation, PendingReply reply, bool isStatic) {
  if (!isStatic) {
    reply.Send(OperationAnswer(*operation), log_);
    return;
  }
  if (staticStart_ && operation->startResult() != StartResult::kStarted) {
    staticStart_->Failed(*this, operation->startResult());
  }
  StartNextStaticJob();
}

sigset_t Daemon::LeaveInJobProcess() {
  sigset_t mask = signals_ ? signals_->previousMask() : sigset_t{};
  if (!signals_) sigprocmask(SIG_SETMASK, nullptr, &mask);
  // Only the descriptor goes: the object is the daemon's, and never runs its
  // destructor in the job process.
  if (signals_ && signals_->fd() >= 0) close(signals_->fd());
  // Nor the ready pipes of other starts.
  jobs_.CloseReadyPipes();
  return mask;
}

void Daemon::DispatchQueued() {
  // Reads and writes what the socket allows without waiting, then serves every
  // message queued, also those that arrived during a handler's blocking call.
  if (busReady_ || dbus_connection_has_messages_to_send(bus_.connection)) {
    busReady_ = false;
    dbus_connection_read_write(bus_.connection, 0);
  }
  while (DBusMessage* raw = dbus_connection_pop_message(bus_.connection)) {
    MessagePtr message(raw);
    if (TakeReply(message.get())) continue;
    // A shutdown serves nothing new: it only reads the answers it waits for.
    if (quit_ || ForBusyJob(message.get())) {
      jobs_.held.push_back(std::move(message));
      continue;
    }
    Dispatch(std::move(message));
  }
}

void Daemon::Dispatch(MessagePtr message) {
  // A long run of queued calls must not hold back a trigger that falls due meanwhile.
  KeepAlive();
  if (!ServeDaemonProperties(bus_.connection, message.get(),
                             {facts_, config_, jobs_.table, [this] { return LastErrors(); }})) {
    DispatchMessage(message.get(), *this, *this);
  }
  TakeSignals();
}

bool Daemon::ForBusyJob(DBusMessage* message) const {
  if ((jobs_.awaited.empty() && peerWaits_.empty() && !StartingUp()) ||
      dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return false;
  }
  const char* interface = dbus_message_get_interface(message);
  if (interface == nullptr || strcmp(interface, kDaemonInterface) != 0) return false;
  if (StartingUp()) return true;
  DBusMessageIter args;
  if (!dbus_message_iter_init(message, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) {
    return false;
  }
  // Every method of the daemon names its job first.
  const char* text = nullptr;
  dbus_message_iter_get_basic(&args, &text);
  const std::optional<JobName> name = JobName::Parse(text);
  for (const PeerWait& wait : peerWaits_) {
    if (wait.job == text || (name && name->str() == wait.job)) return true;
  }
  return jobs_.BusyWith(text, name, config_.DlcFolderTmp);
}

void Daemon::ServeHeld() {
  if (quit_ || busLost_) return;  // a shutdown serves nothing new
  for (auto message = jobs_.held.begin(); message != jobs_.held.end();) {
    if (ForBusyJob(message->get())) {
      ++message;
      continue;
    }
    MessagePtr next = std::move(*message);
    message = jobs_.held.erase(message);
    Dispatch(std::move(next));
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
      FollowLogRotation(config_.Log_File, jobs_.table, log_);
    }
    KeepAlive();
    // A shutdown (asked for, or after the bus was lost) waits for the starts,
    // stops and methods under way, which are bounded, and serves nothing new:
    // it reads the bus only for the answers of peers they wait for.
    const bool onBus = !busLost_ && (!quit_ || PeersAwaited());
    if (onBus) {
      DispatchQueued();
      if (!dbus_connection_get_is_connected(bus_.connection)) {
        log_.Error("kmard: bus connection lost: shutting down");
        busLost_ = true;
      }
    }
    AdvancePeerWaits();
    AdvanceOperations();
    if ((quit_ || busLost_) && !PeersAwaited()) return Shutdown(busLost_ ? EXIT_FAILURE : EXIT_SUCCESS);
    const bool reading = !busLost_ && (!quit_ || PeersAwaited());
    // A reopen and calls that libdbus read during a held call's handler are
    // taken at once.
    if (reopen_ || (reading && dbus_connection_get_dispatch_status(bus_.connection) == DBUS_DISPATCH_DATA_REMAINS)) {
      continue;
    }
    // Once the last job process has ended, what the starts left free in the
    // heap goes back to the system: no job's copy of it turns private any more.
    const bool running = jobs_.table.RunningCount() > 0;
    if (!running && heapShared_) malloc_trim(0);
    heapShared_ = running;
    // Also wakes when the count of suppressed caller lines is due in the log.
    Wait(reading, log_.WriteDueNotes());
  }
}

bool IsRunTimeFolder(const std::string& folder) {
  // Judged on the normalised path: "/tmp/../opt/x" is /opt/x.
  const std::string normal = LexicallyNormal(folder);
  if ((normal.find("/var/") == std::string::npos && normal.find("/tmp/") == std::string::npos) ||
      normal.find(' ') != std::string::npos) {
    return false;
  }
  if (HasParentComponent(normal)) return false;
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
