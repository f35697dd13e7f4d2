#include "daemon/earlier_jobs.h"

#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bus/bus_peers.h"
#include "common/bus_names.h"
#include "common/diag_log.h"
#include "common/file_io.h"
#include "common/heartbeat.h"
#include "common/job_rules.h"
#include "common/watchdog_schedule.h"
#include "jobconfig/dlc_edit.h"
#include "jobprocess/service/job_end.h"

namespace kmard {
namespace {

constexpr int64_t kPollMs = 20;

struct EarlierJob {
  std::string busName;
  pid_t pid;
};

// Ended: no such process, or one that only waits to be collected by its parent
// (the earlier daemon's job processes belong to init now, which may be slow to).
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* stat = fopen(path, "re");
  if (stat == nullptr) return true;
  char state = 0;
  // "pid (comm) state ...": comm may hold blanks and parentheses, so search from the last ')'.
  char line[512];
  if (fgets(line, sizeof line, stat) != nullptr) {
    const char* end = strrchr(line, ')');
    if (end != nullptr && end[1] == ' ') state = end[2];
  }
  fclose(stat);
  return state == 'Z' || state == 'X';
}

std::vector<EarlierJob> FindEarlierJobs(DBusConnection* connection) {
  std::vector<EarlierJob> jobs;
  std::vector<std::string> names;
  if (ListBusNames(connection, names) != 0) {
    LogFormatted("%d: kmard: could not list the names on the bus: earlier jobs not looked for", getpid());
    return jobs;
  }
  const std::string prefix = BusNameOf(kJobWordPrefix);
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    uint32_t pid = 0;
    std::string reason;
    if (BusNameOwnerPid(connection, name, pid, reason) != 0) {
      LogFormatted("%d: kmard: no process id for %s: %s", getpid(), name.c_str(), reason.c_str());
      continue;
    }
    // Never this process, init or a process group.
    if (pid <= 1 || static_cast<pid_t>(pid) == getpid()) continue;
    jobs.push_back({name, static_cast<pid_t>(pid)});
  }
  return jobs;
}

// Waits until every process has ended or the deadline has passed.
void AwaitAll(const std::vector<EarlierJob>& jobs, int64_t deadline) {
  for (;;) {
    bool all = true;
    for (const EarlierJob& job : jobs) all = all && Gone(job.pid);
    if (all || MonotonicMs() >= deadline) return;
    Heartbeat();
    const timespec pause{0, kPollMs * 1000000};
    nanosleep(&pause, nullptr);
  }
}

void MarkJobFilesInactive(const std::string& folder) {
  DirPtr listing(opendir(folder.c_str()));
  if (!listing) return;  // no working folder yet: no job files either
  const size_t endingLength = strlen(kDlcExtension);
  while (const dirent* entry = readdir(listing.get())) {
    const std::string file = entry->d_name;
    if (file.size() <= endingLength || file.compare(file.size() - endingLength, endingLength, kDlcExtension) != 0) {
      continue;
    }
    const std::string job = file.substr(0, file.size() - endingLength);
    if (SetActiveFlag(folder, job, 0) != 0) {
      LogFormatted("%d: kmard: could not set ACTIVE=0 in job file %s", getpid(), file.c_str());
    }
  }
}

}  // namespace

void EndEarlierJobs(BusContext* context, const std::string& workingFolder) {
  const std::vector<EarlierJob> jobs = FindEarlierJobs(context->connection);
  for (const EarlierJob& job : jobs) kill(job.pid, SIGTERM);
  AwaitAll(jobs, MonotonicMs() + kJobEndWaitMs);
  std::vector<EarlierJob> killed;
  for (const EarlierJob& job : jobs) {
    if (Gone(job.pid)) {
      LogFormatted("%d: kmard: ended job process %d of an earlier daemon (%s)", getpid(), static_cast<int>(job.pid),
                   job.busName.c_str());
    } else {
      kill(job.pid, SIGKILL);
      killed.push_back(job);
      LogFormatted("%d: kmard: killed job process %d of an earlier daemon (%s): it did not end on SIGTERM", getpid(),
                   static_cast<int>(job.pid), job.busName.c_str());
    }
  }
  AwaitAll(killed, MonotonicMs() + 1000);
  MarkJobFilesInactive(workingFolder);
}

}  // namespace kmard
