/*
 * Gathers what is shown about one job and renders it as JSON. Overview reads the job file and
 * takes the bus name from its stored name, or else from the file name. It counts the job as
 * running when that name is among the caller's running names, and only then asks for its status.
 * OverviewJson writes the settings, the status counters and any problem met into one object.
 */
#include "kmardctl/job_overview.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/daemon_config.h"
#include "jobconfig/dlc_path.h"
#include "kmardctl/json.h"

namespace kmard::ctl {
namespace {

// A job serves its methods between samples: an answer takes milliseconds. An
// older job process may not answer an unknown method at all, so a listing
// waits at most this long for each job.
constexpr std::chrono::milliseconds kStatusTimeout{2000};

struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

std::string JsonOptional(const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; }
std::string JsonOptionalNumber(const std::optional<std::string>& text) { return text ? JsonNumber(*text) : "null"; }

std::string ConditionsJson(const std::vector<JobCondition>& conditions) {
  std::string out = "[";
  for (const JobCondition& c : conditions) {
    // A comma goes before every object but the first, since out holds only "[" until then.
    if (out.size() > 1) out += ",";
    out += "{\"datapool\":" + JsonString(c.datapool) + ",\"list\":" + JsonString(c.list) +
           ",\"variable\":" + JsonString(c.variable) + ",\"operator\":" + JsonString(c.logic) +
           ",\"threshold\":" + JsonNumber(c.threshold) + ",\"hysteresis\":" + JsonNumber(c.hysteresis) +
           ",\"concatenation\":" + JsonString(c.concatenation) + "}";
  }
  return out + "]";
}

}  // namespace

std::optional<JobStatus> AskJobStatus(BusSession& session, const std::string& logJobName, std::string& problem) {
  const auto timeout = session.timeout();
  // The wait is capped for this call and restored after it, so later calls on the same session
  // keep the caller's timeout.
  session.set_timeout(std::min(timeout, kStatusTimeout));
  const CallResult result = session.CallJob(logJobName, "ReqJobStatus", {});
  session.set_timeout(timeout);
  if (!result.answered) {
    problem = result.text;
    return std::nullopt;
  }
  auto status = ParseJobStatus(result.text);
  // An unanswered call leaves its own text as the problem, and an unparsable answer is quoted
  // whole; both return no status.
  if (!status) problem = "ReqJobStatus answered " + result.text;
  return status;
}

JobOverview Overview(const std::string& folder, const std::string& job, BusSession* session,
                     const std::optional<std::vector<std::string>>& runningNames) {
  JobOverview overview;
  overview.job = job;
  std::string error;
  if (!ReadJobFile(DlcPathOf(folder, job), overview.settings, error)) {
    // Relies on errno as ReadJobFile left it: a missing file gets a hint, and any other failure
    // keeps its message.
    overview.statusProblem = errno == ENOENT ? "no job " + job + " in the working folder " + folder +
                                                   " (kmardctl list shows its jobs)"
                                             : error;
    return overview;
  }
  overview.readable = true;
  // The job process takes its bus name from LFJNAME, not from the file name.
  const std::string logJobName = overview.settings.name.value_or(job);
  const auto busName = JobBusName(logJobName);
  // A name that cannot be a bus name, or no list of running names, ends here without asking the
  // job anything.
  if (!busName || !runningNames) return overview;
  overview.running = std::find(runningNames->begin(), runningNames->end(), *busName) != runningNames->end();
  // Status is asked only of a running job and only when a session was given; a failure leaves
  // status empty and the reason in statusProblem.
  if (overview.running && session != nullptr) {
    overview.status = AskJobStatus(*session, logJobName, overview.statusProblem);
  }
  return overview;
}

std::string OverviewJson(const JobOverview& job) {
  const JobFileSettings& s = job.settings;
  std::string out = "{\"job\":" + JsonString(job.job) + ",\"file\":" + JsonString(s.path) +
                    ",\"name\":" + JsonOptional(s.name) + ",\"active\":" + (IsActive(s) ? "true" : "false") +
                    ",\"running\":" + (job.running ? "true" : "false");
  // Format and mechanism appear twice: as words, which show an unknown number as "unknown (...)",
  // and as the stored number; a stored timestamp of "0" is false, any other value true, and none
  // null.
  out += ",\"format\":" + (s.format ? JsonString(FormatName(*s.format)) : "null") +
         ",\"format_number\":" + JsonOptionalNumber(s.format) + ",\"max_size\":" + JsonOptionalNumber(s.memSize) +
         ",\"sample_ms\":" + JsonOptionalNumber(s.sampleTime) +
         ",\"timestamp\":" + (s.timestamp ? (*s.timestamp == "0" ? "false" : "true") : "null") +
         ",\"comment\":" + JsonOptional(s.comment) +
         ",\"mechanism\":" + (s.mechanism ? JsonString(MechanismName(*s.mechanism)) : "null") +
         ",\"mechanism_number\":" + JsonOptionalNumber(s.mechanism) +
         ",\"trigger_ms\":" + JsonOptionalNumber(s.trigger);
  out += ",\"variables\":[";
  for (size_t i = 0; i < s.variables.size(); ++i) {
    const JobVariable& v = s.variables[i];
    out += std::string(i > 0 ? "," : "") + "{\"datapool\":" + JsonString(v.datapool) +
           ",\"list\":" + JsonString(v.list) + ",\"variable\":" + JsonString(v.name) +
           ",\"hysteresis\":" + JsonNumber(v.hysteresis) + "}";
  }
  out += "],\"master_save_conditions\":" + ConditionsJson(s.masterConditions) +
         ",\"save_conditions\":" + ConditionsJson(s.saveConditions) +
         ",\"complete\":" + (s.complete ? "true" : "false") + ",\"counters\":";
  if (!job.status) {
    out += "null";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [key, value] : StatusFields(*job.status)) {
      out += std::string(first ? "" : ",") + "\"" + key + "\":";
      // Only "last" and "error" are strings, with a "last" of "-" written as null; every other
      // field goes out as a number.
      const bool text = std::string(key) == "last" || std::string(key) == "error";
      out += text ? (std::string(key) == "last" && value == "-" ? "null" : JsonString(value)) : JsonNumber(value);
      first = false;
    }
    out += "}";
  }
  // The problem key appears only when a read or status problem was met.
  if (!job.statusProblem.empty()) out += ",\"problem\":" + JsonString(job.statusProblem);
  return out + "}";
}

}  // namespace kmard::ctl
