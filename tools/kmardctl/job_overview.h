// What list and show need: the working folder from the daemon's configuration,
// and the jobs found there with what their processes report.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kmardctl/bus_calls.h"
#include "kmardctl/job_file.h"
#include "kmardctl/job_status.h"

namespace kmard::ctl {

// The daemon's configuration file when --config does not name one.
constexpr const char* kDefaultConfigPath = "/etc/kmard.conf";

struct JobOverview {
  std::string job;        // the file name without ".dlc"
  bool readable = false;  // the job file could be read; else statusProblem says why
  JobFileSettings settings;
  bool running = false;             // the job's bus name has an owner
  std::optional<JobStatus> status;  // its counters; nothing when it gave none
  std::string statusProblem;        // why not, when running
};

// Asks a running job for its counters. A job that does not know ReqJobStatus
// (an older job process) gives nothing, with the reason in problem.
std::optional<JobStatus> AskJobStatus(BusSession& session, const std::string& logJobName, std::string& problem);

// Settings and, when running, counters of one job. runningNames: the bus's names,
// or nothing when the bus could not be asked.
JobOverview Overview(const std::string& folder, const std::string& job, BusSession* session,
                     const std::optional<std::vector<std::string>>& runningNames);

// The JSON object of one job (settings, running, counters).
std::string OverviewJson(const JobOverview& job);

}  // namespace kmard::ctl
