#include "daemon/jobs/job_start.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bus/data_service.h"
#include "common/config_lookup.h"
#include "common/daemon_config.h"
#include "common/file_tests.h"
#include "common/job_name.h"
#include "common/job_records.h"
#include "common/job_rules.h"
#include "common/status.h"
#include "common/watchdog_schedule.h"
#include "datapool/catalog.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_path.h"
#include "jobconfig/dlc_schema.h"
#include "daemon/jobs/job_table.h"
#include "jobprocess/log_job_loader.h"
#include "jobprocess/service/job_process.h"

namespace kmard {
namespace {

constexpr uint32_t kBasePathCapacity = 256;

// The job process answers on "kyr.vel.kmard_<job>", signals from its object
// path and writes "<DlfFolder>/<job>.dlf": all must be possible before a process
// is forked for it.
bool JobNamesUsable(const std::string& logJobName, const DaemonConfig& config) {
  return CheckJobIdentity(logJobName, config.DlfFolder) == JobIdentityProblem::kNone;
}

// The datapools under the base path the data service gave, each with the
// names of its lists; a list file is read only when the job names one of its
// variables.
int32_t PrepareDatapools(JobHost& host, const StringReply& basePathReply) {
  char basePath[kBasePathCapacity] = "";
  int32_t status = BasePathOf(basePathReply, basePath, sizeof basePath, host.log());
  if (status != kStatusOk) return status;
  DatapoolCatalog& catalog = host.catalog();
  status = gs32_datapool_init(catalog, basePath);
  if (status != kStatusOk) return status;
  const int32_t count = gs32_datapool_get_pool_count(catalog);
  for (int32_t pool = 0; pool < count; ++pool) {
    status = NameDatapoolLists(catalog, pool, basePath);
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

// The checks on the job file before anything is prepared: file, ACTIVE 0 (the name has passed its rule).
// file receives the open job file.
StartResult CheckStartable(const std::string& dlcFolder, const JobName& jobName, DlcFilePtr& file, Logger& log) {
  const std::string path = DlcPathOf(dlcFolder, jobName.str());
  const DlcStatus opened = OpenJobFile(path, DlcOpenMode::kReadAppend, file, log).status;
  if (opened == DlcStatus::kNoFile) return StartResult::kNoJobFile;
  if (opened != DlcStatus::kOk) {
    // A file that is there but does not open is no missing job: say why. A
    // link in its place has been told already.
    const int error = errno;
    if (error != ELOOP) log.Error("ms32_StartDataLogger: job file %s: %s", path.c_str(), strerror(error));
    return StartResult::kJobFileNotOpened;
  }
  char value[1024];
  if (ms32_GetConfigValue(file.get(), dlc::kActive, value, sizeof value) != kStatusOk) {
    return StartResult::kCorruptedJobFile;
  }
  if (ParseDecimal(value) != 0) return StartResult::kAlreadyActive;
  return StartResult::kStarted;
}

// Datapools, then the job itself into job, then the names the job process will use.
StartResult LoadJob(JobHost& host, const StringReply& basePath, DlcFilePtr file, uint8_t staticFlag, LogJob& job) {
  if (PrepareDatapools(host, basePath) != kStatusOk) return StartResult::kDatapoolsFailed;
  if (LoadLogJob(file.get(), host.catalog(), &job) != kStatusOk) return StartResult::kLoadFailed;
  job.staticFlag = staticFlag;
  file.reset();
  if (!JobNamesUsable(job.name, host.config())) {
    return StartResult::kNameInvalid;
  }
  return StartResult::kStarted;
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
pid_t ForkJobProcess(JobHost& host, const JobName& jobName, std::unique_ptr<LogJob>& job, int readyFd) {
  const int daemonBusSocket = DaemonBusSocket(&host.bus());
  fflush(nullptr);  // nothing buffered may be written twice
  // A stop or a passed-on SIGHUP may follow at once: they stay blocked (as in
  // the daemon), and the job process reads them from its signal descriptor.
  sigset_t term;
  sigset_t previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGHUP);
  sigprocmask(SIG_BLOCK, &term, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    const sigset_t jobMask = host.LeaveInJobProcess();
    RunJobProcess(std::move(job), host.config(), host.catalog(), host.log(), host.title(), jobName, jobMask,
                  daemonBusSocket, readyFd);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}

// The ends of the pipe through which a new job process tells that it holds its
// bus name; each end is closed once. Neither end ever blocks: the daemon reads
// whatever is there when its loop wakes.
struct ReadyPipe {
  ReadyPipe() {
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  }
  ReadyPipe(const ReadyPipe&) = delete;
  ReadyPipe& operator=(const ReadyPipe&) = delete;
  ~ReadyPipe() {
    CloseWriteEnd();
    if (fds[0] >= 0) close(fds[0]);
  }
  void CloseWriteEnd() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int TakeReadEnd() {
    const int fd = fds[0];
    fds[0] = -1;
    return fd;
  }
  int fds[2] = {-1, -1};
};

// What a start prepares for its job process (the catalogue with its segment
// attachments, the loaded job) goes with the fork: the daemon releases its own
// copy on every way out of the start, so that it keeps nothing of it and no
// later start turns the earlier job processes' copies into private pages.
struct StartPreparation {
  explicit StartPreparation(JobHost& host) : host(host), catalog(host.catalog()) {}
  StartPreparation(const StartPreparation&) = delete;
  StartPreparation& operator=(const StartPreparation&) = delete;
  ~StartPreparation() {
    job.reset();
    ReleaseCatalog(catalog);
    // What the start's scratch took goes back to the system once no job
    // process shares those pages (the catalogue's cache of the files stays):
    // given back while a job runs, its copy would turn into its private memory.
    if (host.jobs().RunningCount() == 0) malloc_trim(0);
  }
  JobHost& host;
  DatapoolCatalog& catalog;
  std::unique_ptr<LogJob> job = std::make_unique<LogJob>();
};

// The start once the data service has answered: datapools, the job, the job
// table, the fork.
std::unique_ptr<JobOperation> StartLoadedJob(JobHost& host, const std::string& dlcFolder, const JobName& jobName,
                                             uint8_t staticFlag, DlcFilePtr file, const StringReply& basePath) {
  StartPreparation preparation(host);
  JobTable& table = host.jobs();
  // Asked again: other starts may have been forked while this one waited.
  if (table.RunningCount() >= host.config().MaxJobs) return JobOperation::Started(StartResult::kTooManyJobs);
  if (StartResult result = LoadJob(host, basePath, std::move(file), staticFlag, *preparation.job);
      result != StartResult::kStarted) {
    return JobOperation::Started(result);
  }
  ReadyPipe ready;
  if (ready.fds[0] < 0) return JobOperation::Started(StartResult::kNoProcess);
  const JobTableAdd added = table.Add(jobName.str());
  if (added.result == JobTableResult::kNoMemory) return JobOperation::Started(StartResult::kNoMemory);
  if (added.result == JobTableResult::kNameTaken) return JobOperation::Started(StartResult::kAlreadyRunning);
  const int32_t entry = added.index;
  const std::string logName = preparation.job->name;
  table.at(entry).logName = logName;

  const pid_t pid = ForkJobProcess(host, jobName, preparation.job, ready.fds[1]);
  ready.CloseWriteEnd();  // only the job process's copy is left: its end is the pipe's end
  if (pid < 0) {
    table.Remove(entry);
    return JobOperation::Started(StartResult::kNoProcess);
  }
  table.at(entry).pid = pid;
  // The proof for a later daemon that this process is ours (removed once it is reaped).
  WriteJobRecord(dlcFolder, pid, jobName.str(), host.log());
  // The start is answered once the job can be called: a job that could not take
  // its name (or did not in time) is ended and the start fails.
  std::unique_ptr<JobOperation> operation =
      JobOperation::AwaitReady(jobName.str(), dlcFolder, pid, ready.TakeReadEnd(), MonotonicMs());
  operation->SetLogName(logName);
  operation->Advance(host, MonotonicMs());
  return operation;
}

}  // namespace

std::unique_ptr<JobOperation> StartJob(JobHost& host, const std::string& dlcFolder, const JobName& jobName,
                                       uint8_t staticFlag) {
  DlcFilePtr file;
  if (StartResult result = CheckStartable(dlcFolder, jobName, file, host.log()); result != StartResult::kStarted) {
    return JobOperation::Started(result);
  }
  // Each job process is a connection of root's to the bus, which the bus bounds
  // per user. Refused before the datapools are asked for: a refusal costs nothing.
  if (host.jobs().RunningCount() >= host.config().MaxJobs) return JobOperation::Started(StartResult::kTooManyJobs);
  // What the job process will be named by, for the calls that wait for this start.
  char logName[1024] = "";
  const bool named = ms32_GetConfigValue(file.get(), dlc::kJobName, logName, sizeof logName) == kStatusOk;
  // The rest follows once the data service has given the base path; the file
  // stays open until then.
  auto held = std::make_shared<DlcFilePtr>(std::move(file));
  StartRest rest = [dlcFolder, jobName, staticFlag, held](JobHost& host, const StringReply& basePath) {
    return StartLoadedJob(host, dlcFolder, jobName, staticFlag, std::move(*held), basePath);
  };
  std::unique_ptr<JobOperation> operation = JobOperation::AwaitBasePath(
      jobName.str(), RequestBasePath(host.bus().connection, MonotonicMs()), std::move(rest));
  if (named) operation->SetLogName(logName);
  // A call that could not be sent ends the start here.
  operation->Advance(host, MonotonicMs());
  return operation;
}

}  // namespace kmard
