#include "jobprocess/service/job_start.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bus/data_service.h"
#include "common/config_lookup.h"
#include "common/daemon_config.h"
#include "common/diag_log.h"
#include "common/file_tests.h"
#include "common/job_name.h"
#include "common/job_records.h"
#include "common/job_rules.h"
#include "common/status.h"
#include "datapool/catalog.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_path.h"
#include "jobprocess/job_table.h"
#include "jobprocess/log_job_loader.h"
#include "jobprocess/service/job_end.h"
#include "jobprocess/service/job_process.h"

namespace kmard {
namespace {

constexpr uint32_t kBasePathCapacity = 256;

// Sets "ERROR: ms32_StartDataLogger: <reason>" as the answer and logs it; returns status.
int32_t StartFail(std::string* answer, const char* reason, int32_t status) {
  *answer = std::string("ERROR: ms32_StartDataLogger: ") + reason;
  ms32_LogMsg(answer->c_str());
  return status;
}

// The job process answers on "kyr.vel.kmard_<job>", signals from its object
// path and writes "<DlfFolder>/<job>.dlf": all must be possible before a process
// is forked for it.
bool JobNamesUsable(const std::string& logJobName, const DaemonConfig& config) {
  return CheckJobIdentity(logJobName, config.DlfFolder) == JobIdentityProblem::kNone;
}

// Base path from the data service, then every datapool with the names of its
// lists; a list file is read only when the job names one of its variables.
int32_t PrepareDatapools(JobHost& host) {
  char basePath[kBasePathCapacity] = "";
  host.KeepAlive(kBusCallTimeoutMs);
  int32_t status = ms32_ReqDLPoolBasePath(basePath, sizeof basePath, host.bus().connection);
  if (status != kStatusOk) return status;
  status = gs32_datapool_init(basePath);
  if (status != kStatusOk) return status;
  const int32_t count = gs32_datapool_get_pool_count();
  for (int32_t pool = 0; pool < count; ++pool) {
    status = NameDatapoolLists(pool, basePath);
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

// The checks on the job file before anything is prepared: file, ACTIVE 0 (the name has passed its rule).
// file receives the open job file.
int32_t CheckStartable(const std::string& dlcFolder, const JobName& jobName, std::string* answer, DlcFilePtr& file) {
  if (OpenJobFile(DlcPathOf(dlcFolder, jobName.str()), DlcOpenMode::kReadAppend, file).status != DlcStatus::kOk) {
    return StartFail(answer, "Error data logger configuration doesn't exist", kStartRefused);
  }
  char value[1024];
  if (ms32_GetConfigValue(file.get(), "ACTIVE", value, sizeof value) != kStatusOk) {
    return StartFail(answer, "Corrupted DLC file found", kStartRefused);
  }
  if (ParseDecimal(value) != 0) return StartFail(answer, "Logger already initialized", kStartRefused);
  return kStatusOk;
}

// Datapools, then the job itself into job, then the names the job process will use.
int32_t LoadJob(JobHost& host, DlcFilePtr file, uint8_t staticFlag, LogJob& job, std::string* answer) {
  if (int32_t status = PrepareDatapools(host); status != kStatusOk) {
    return StartFail(answer, "can't init dp configurations", status);
  }
  if (int32_t status = LoadLogJob(file.get(), &job); status != kStatusOk) {
    return StartFail(answer, "can't read out dlc configs", status);
  }
  job.staticFlag = staticFlag;
  file.reset();
  if (!JobNamesUsable(job.name, host.config())) {
    return StartFail(answer, "Error logger job name invalid", kStartNameInvalid);
  }
  return kStatusOk;
}

// Enters the job in the job table. Returns the entry's index, or a status below
// 0 after filling the answer.
int32_t EnterInJobTable(JobTable& table, const JobName& jobName, std::string* answer) {
  const int32_t entry = table.Add(jobName.str());
  if (entry == kJobTableNoMemory) return StartFail(answer, "Can't allocate space", kStatusFailure);
  if (entry == kJobTableNameTaken) return StartFail(answer, "Logger already running", kStartRefused);
  return entry;
}

// The job process shares nothing of the daemon's bus connection: a copy of its
// socket would keep the daemon's connection, and so its bus name, alive after
// the daemon has ended. Returns the socket the job process closes, or -1.
int DaemonBusSocket(const BusContext* busContext) {
  int socket = -1;
  if (busContext->connection != nullptr) dbus_connection_get_socket(busContext->connection, &socket);
  return socket;
}

// Forks the job process, which takes job over. Returns its pid, or -1. Never
// returns in the job process.
pid_t ForkJobProcess(JobHost& host, const JobName& jobName, std::unique_ptr<LogJob>& job) {
  const int daemonBusSocket = DaemonBusSocket(&host.bus());
  fflush(nullptr);  // nothing buffered may be written twice
  // A stop or a passed-on SIGHUP may follow at once: they stay blocked (as in
  // the daemon) until the job process has its own handlers.
  sigset_t term;
  sigset_t previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGHUP);
  sigprocmask(SIG_BLOCK, &term, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    const sigset_t jobMask = host.LeaveInJobProcess();
    RunJobProcess(std::move(job), host.config(), jobName.c_str(), jobMask, daemonBusSocket);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}

// What a start prepares for its job process (the catalogue with its segment
// attachments, the loaded job) goes with the fork: the daemon releases its own
// copy on every way out of the start, so that it keeps nothing of it and no
// later start turns the earlier job processes' copies into private pages.
struct StartPreparation {
  StartPreparation() = default;
  StartPreparation(const StartPreparation&) = delete;
  StartPreparation& operator=(const StartPreparation&) = delete;
  ~StartPreparation() {
    job.reset();
    ReleaseCatalog();
  }
  std::unique_ptr<LogJob> job = std::make_unique<LogJob>();
};

}  // namespace

int32_t ms32_StartDataLogger(JobHost& host, const std::string& dlcFolder, const JobName& jobName, std::string* answer,
                             uint8_t staticFlag) {
  if (answer == nullptr) return kStatusInvalid;
  StartPreparation preparation;
  DlcFilePtr file;
  if (int32_t status = CheckStartable(dlcFolder, jobName, answer, file); status != kStatusOk) {
    return status;
  }
  if (int32_t status = LoadJob(host, std::move(file), staticFlag, *preparation.job, answer); status != kStatusOk) {
    return status;
  }
  JobTable& table = host.jobs();
  const int32_t entry = EnterInJobTable(table, jobName, answer);
  if (entry < 0) return entry;

  const pid_t pid = ForkJobProcess(host, jobName, preparation.job);
  if (pid < 0) {
    table.Remove(entry);
    return StartFail(answer, "Can't start child process", kStartRefused);
  }
  table.at(entry).pid = pid;
  // The proof for a later daemon that this process is ours (removed once it is reaped).
  WriteJobRecord(dlcFolder, pid, jobName.str());
  // A job whose ACTIVE could not be set would run unseen by the next start and
  // stop: it is stopped again.
  if (SetActiveFlag(dlcFolder, jobName.str(), 1) != kStatusOk) {
    EndJobProcess(host, jobName.c_str(), pid);
    RemoveJobRecord(dlcFolder, pid);
    table.Remove(entry);
    return StartFail(answer, "Can't set ACTIVE flag", kStartRefused);
  }
  *answer = "OK";
  return kStatusOk;
}

int32_t ms32_StartDataLogger(JobHost& host, const std::string& dlcFolder, const std::string& name, std::string* answer,
                             uint8_t staticFlag) {
  if (answer == nullptr) return kStatusInvalid;
  const std::optional<JobName> jobName = JobName::Parse(name);
  if (!jobName) return StartFail(answer, "Error logger job name invalid", kStartNameInvalid);
  return ms32_StartDataLogger(host, dlcFolder, *jobName, answer, staticFlag);
}

}  // namespace kmard
