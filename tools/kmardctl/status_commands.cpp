// Subcommands that show the jobs of the working folder (list, show) and remove an
// inactive one. They read the job files themselves, so configured jobs that do
// not run are seen too; running jobs add their counters (ReqJobStatus).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jobconfig/dlc_path.h"
#include "kmardctl/commands.h"
#include "kmardctl/daemon_place.h"
#include "kmardctl/job_overview.h"
#include "kmardctl/json.h"

namespace kmard::ctl {
namespace {

// Shared by list and show; remove is registered with no options.
const OptionInfo kJsonOption{"json", nullptr, "print JSON instead of text"};


// The bus and its names for the counters; a listing without a bus still shows the files.
struct BusView {
  // ListNames is asked only when the session connected, so names stays empty when there is no bus
  // and callers can tell that apart from a bus with no jobs on it.
  explicit BusView(const Arguments& args) : session(args.timeout()) {
    if (session.connected()) names = session.ListNames();
  }
  BusSession session;
  // When empty, List prints "?" and Show prints "unknown (no bus)" for running, instead of "no".
  std::optional<std::vector<std::string>> names;
};

// A counter the daemon left as empty text prints as the fallback, "-" by default.
std::string Or(const std::string& text, const char* fallback = "-") { return text.empty() ? fallback : text; }

// The member pointer picks which JobStatus text to show, e.g. Counter(job, &JobStatus::written)
// gives "12" when written is "12" and "-" when it is empty; a job without a status gives "-" for
// every counter.
std::string Counter(const JobOverview& job, std::string JobStatus::*field) {
  return job.status ? Or((*job.status).*field) : "-";
}

// Names are joined with commas, e.g. variables a and b give "a,b"; a job without variables gives
// "-".
std::string VariableNames(const JobFileSettings& settings) {
  std::string names;
  for (const JobVariable& v : settings.variables) names += (names.empty() ? "" : ",") + v.name;
  return names.empty() ? "-" : names;
}

// Two passes: the first finds the longest cell of each column over all rows, header included, and
// copes with rows of different lengths; the second pads each cell to that width plus two blanks,
// e.g. "ab" in a column of width 3 gets 3 blanks.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last cell of a row is not padded, so lines end without blanks.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    printf("%s\n", line.c_str());
  }
}

// Steps run in this order: working folder, job file names, bus, one overview per job, then output
// as JSON or as a table.
int List(const CommandInfo& info, const Arguments& args) {
  std::string folder, error;
  if (!WorkingFolder(args, folder, error)) {
    fprintf(stderr, "kmardctl %s: %s\n", info.name, error.c_str());
    return kExitError;
  }
  std::vector<std::string> jobs;
  // A failed listing with errno ENOENT is not an error: jobs stays empty and the text output
  // reports no jobs.
  if (!ListJobFiles(folder, jobs, error) && errno != ENOENT) {
    fprintf(stderr, "kmardctl %s: working folder %s\n", info.name, error.c_str());
    return kExitError;
  }
  BusView bus(args);
  // Without the bus the listing still goes on from the files; only the warning goes to stderr.
  if (!bus.names) fprintf(stderr, "kmardctl %s: no bus: running jobs and counters are not shown\n", info.name);
  std::vector<JobOverview> overviews;
  // The session is passed so Overview can reach jobs on the bus; Remove passes nullptr instead.
  for (const std::string& job : jobs) overviews.push_back(Overview(folder, job, &bus.session, bus.names));

  if (args.Has("json")) {
    std::string out = "[";
    // out.size() > 1 means an element already follows "[", so the comma goes only between
    // elements; no jobs gives "[]".
    for (const JobOverview& job : overviews) out += (out.size() > 1 ? "," : "") + OverviewJson(job);
    printf("%s]\n", out.c_str());
    return kExitOk;
  }
  // The header is the first row, so PrintTable sizes each column to fit its header too.
  std::vector<std::vector<std::string>> rows = {{"JOB", "FORMAT", "ACTIVE", "RUNNING", "WRITTEN", "FULL", "DROPPED",
                                                 "ERRORS", "LOST", "BYTES", "LAST", "VARIABLES"}};
  for (const JobOverview& job : overviews) {
    const JobFileSettings& s = job.settings;
    rows.push_back({job.job, s.format ? FormatName(*s.format) : "-", IsActive(s) ? "yes" : "no",
                    !bus.names    ? "?"
                    : job.running ? "yes"
                                  : "no",
                    Counter(job, &JobStatus::written), Counter(job, &JobStatus::full),
                    Counter(job, &JobStatus::dropped), Counter(job, &JobStatus::errors), Counter(job, &JobStatus::lost),
                    Counter(job, &JobStatus::bytes), Counter(job, &JobStatus::last), VariableNames(s)});
  }
  // Checked after the rows are built, so an empty folder prints a message instead of a header
  // alone; the JSON branch returned before and prints "[]" instead.
  if (overviews.empty()) {
    printf("no jobs in %s\n", folder.c_str());
    return kExitOk;
  }
  PrintTable(rows);
  return kExitOk;
}

// The expression of a condition table: left to right, without precedence.
std::string Expression(const std::vector<JobCondition>& conditions) {
  // For conditions A, B, C with concatenations "AND" and "OR": i=0 gives "A", i=1 gives "A AND B",
  // i=2 gives "(A AND B) OR C".
  std::string text;
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i == 0) {
      text = ConditionText(conditions[i]);
      continue;
    }
    // From the third condition on, the text so far is bracketed so the left-to-right grouping
    // shows.
    if (i >= 2) text = "(" + text + ")";
    // The concatenation of condition i-1 joins it to condition i, so the last condition's
    // concatenation is never printed.
    text += " " + conditions[i - 1].concatenation + " " + ConditionText(conditions[i]);
  }
  return text.empty() ? "none" : text;
}

// The job name as the daemon's methods take it; a usage error when it can name no file.
bool JobName(const CommandInfo& info, const Arguments& args, std::string& job, int& status) {
  // The error message quotes args.at(0), the text as typed, not job.
  job = args.at(0);
  // An empty name is refused even when the rule accepts it.
  if (ApplyJobNameRule(job) && !job.empty()) return true;
  status = UsageError(info, args.at(0) + ": not a job name (no blank, '/', CR or LF)");
  return false;
}

// The name is checked first, so a bad name is a usage error before the folder or the bus is
// touched.
int Show(const CommandInfo& info, const Arguments& args) {
  std::string job, folder, error;
  int status = 0;
  if (!JobName(info, args, job, status)) return status;
  if (!WorkingFolder(args, folder, error)) {
    fprintf(stderr, "kmardctl %s: %s\n", info.name, error.c_str());
    return kExitError;
  }
  BusView bus(args);
  const JobOverview overview = Overview(folder, job, &bus.session, bus.names);
  // statusProblem carries the reason the file could not be read.
  if (!overview.readable) {
    fprintf(stderr, "kmardctl %s: %s\n", info.name, overview.statusProblem.c_str());
    return kExitError;
  }
  if (args.Has("json")) {
    printf("%s\n", OverviewJson(overview).c_str());
    return kExitOk;
  }
  const JobFileSettings& s = overview.settings;
  // field pads its label to 24 columns; stored applies the formatter only when the file holds the
  // key, else it gives "missing".
  const auto field = [](const char* label, const std::string& value) { printf("  %-24s %s\n", label, value.c_str()); };
  const auto stored = [](const std::optional<std::string>& value, std::string (*words)(const std::string&)) {
    return value ? words(*value) : std::string("missing");
  };
  printf("job %s (%s)\n", overview.job.c_str(), s.path.c_str());
  field("name (LFJNAME)", s.name.value_or("missing"));
  field("active", IsActive(s) ? "yes" : "no");
  field("running", !bus.names ? "unknown (no bus)" : overview.running ? "yes" : "no");
  field("format", s.format ? FormatName(*s.format) + " (" + *s.format + ")" : "missing");
  field("size limit", stored(s.memSize, SizeText));
  field("sample time", stored(s.sampleTime, DurationText));
  // Any stored value other than "0" counts as yes.
  field("time stamps", s.timestamp ? (*s.timestamp == "0" ? "no" : "yes") : "missing");
  field("comment", s.comment.value_or(""));
  // A file without the key is shown as mechanism 1, time, marked as not set.
  field("mechanism", s.mechanism ? MechanismName(*s.mechanism) + " (" + *s.mechanism + ")" : "time (1, not set)");
  // An absent trigger and a trigger of "0" both print as "not set".
  field("trigger time", s.trigger && *s.trigger != "0" ? DurationText(*s.trigger) : "not set");
  printf("  variables:\n");
  if (s.variables.empty()) printf("    none\n");
  for (const JobVariable& v : s.variables) {
    // A hysteresis of "0" is left out of the line.
    printf("    %s%s\n", VariableText(v).c_str(),
           v.hysteresis == "0" ? "" : (" (hysteresis " + v.hysteresis + ")").c_str());
  }
  field("master save conditions", Expression(s.masterConditions));
  field("save conditions", Expression(s.saveConditions));
  if (!s.complete) printf("  note: the file holds fewer blocks than its counts say; the job cannot start\n");
  // Counters print only when the job gave a status; a running job without one prints the reason,
  // and a job that is not running prints nothing here.
  if (overview.status) {
    printf("counters:\n");
    const JobStatus& c = *overview.status;
    field("datasets written", Or(c.written));
    field("full datasets", Or(c.full));
    field("dropped at size limit", Or(c.dropped));
    field("write errors", Or(c.errors) + (c.error.empty() ? "" : " (last: " + c.error + ")"));
    field("lost to write errors", Or(c.lost));
    field("bytes in current file", Or(c.bytes));
    field("last dataset", Or(c.last));
    field("sample period", c.periodMs.empty() ? "-" : DurationText(c.periodMs));
    field("samples missed", Or(c.missed));
  } else if (overview.running) {
    printf("counters: - (%s)\n", overview.statusProblem.c_str());
  }
  return kExitOk;
}

// Steps run in this order: name, folder, file, the active and running check, then unlink of the
// job file.
int Remove(const CommandInfo& info, const Arguments& args) {
  std::string job, folder, error;
  int status = 0;
  if (!JobName(info, args, job, status)) return status;
  if (!WorkingFolder(args, folder, error)) {
    fprintf(stderr, "kmardctl %s: %s\n", info.name, error.c_str());
    return kExitError;
  }
  BusView bus(args);
  // No session is passed, so no counters are asked for; only bus.names goes in.
  const JobOverview overview = Overview(folder, job, nullptr, bus.names);
  if (!overview.readable) {
    fprintf(stderr, "kmardctl %s: %s\n", info.name, overview.statusProblem.c_str());
    return kExitError;
  }
  // Either ACTIVE in the file or a process on the bus refuses the removal.
  if (IsActive(overview.settings) || overview.running) {
    fprintf(stderr, "kmardctl %s: job %s is active; stop it first (kmardctl stop %s)\n", info.name, job.c_str(),
            job.c_str());
    return kExitError;
  }
  if (unlink(overview.settings.path.c_str()) != 0) {
    fprintf(stderr, "kmardctl %s: %s: %s\n", info.name, overview.settings.path.c_str(), strerror(errno));
    return kExitError;
  }
  printf("removed %s\n", overview.settings.path.c_str());
  return kExitOk;
}

}  // namespace

// show and remove take JOB, which JobName reads as args.at(0).
void AddStatusCommands(std::vector<Command>& table) {
  table.push_back({{"list",
                    "",
                    0,
                    0,
                    "List every job of the working folder, running or not.",
                    "Shows each job file of the daemon's working folder (DlcFolderTmp of its\n"
                    "configuration): format, ACTIVE, whether its process is on the bus, its variables,\n"
                    "and for running jobs the counters of ReqJobStatus: datasets written, full\n"
                    "datasets, datasets dropped at the size limit, write errors, datasets lost to\n"
                    "write errors, bytes in the current file and the time of the last dataset. \"-\"\n"
                    "where a job gives no counters.",
                    {kJsonOption},
                    true},
                   List});
  table.push_back({{"show",
                    "JOB",
                    1,
                    1,
                    "Show one job's settings in words, and its counters when it runs.",
                    "Reads the job file: format, size limit, sample time, mechanism, trigger time,\n"
                    "variables, and the save and master save conditions as expressions (joined left\n"
                    "to right, without precedence, as the job evaluates them).",
                    {kJsonOption},
                    true},
                   Show});
  table.push_back({{"remove",
                    "JOB",
                    1,
                    1,
                    "Delete the file of an inactive job.",
                    "Refused while the job is active (ACTIVE=1 in its file) or its process is on the bus.",
                    {},
                    true},
                   Remove});
}

}  // namespace kmard::ctl
