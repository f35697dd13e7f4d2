// How every bus subcommand reports its outcome: an "OK" answer on standard
// output; an error answer, or none, as a sentence on standard error that names
// the job, the variable or the setting and what to do, with the daemon's own
// text after it for scripts.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bus/bus_context.h"
#include "common/job_rules.h"
#include "datapool/list_file.h"
#include "kmardctl/commands.h"
#include "kmardctl/daemon_place.h"
#include "kmardctl/dlc_diagnosis.h"
#include "kmardctl/job_file.h"
#include "kmardctl/job_overview.h"

namespace kmard::ctl {
namespace {

namespace fs = std::filesystem;

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Any kind of entry counts; a link whose target is gone counts as absent, since stat follows it.
bool IsEntry(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// What follows "ERROR: <function>: ", or the whole answer.
std::string ReasonOf(const std::string& answer) {
  // Example: "ERROR: f: Too many jobs running" gives "Too many jobs running"; the first ": " after
  // the prefix splits, so a reason that holds ": " itself stays whole.
  if (answer.compare(0, 7, "ERROR: ") != 0) return answer;
  const size_t colon = answer.find(": ", 7);
  return colon == std::string::npos ? answer : answer.substr(colon + 2);
}

bool Begins(const std::string& text, const char* start) { return text.compare(0, strlen(start), start) == 0; }

// The names in folder whose entries end in ending (without it), sorted, comma-separated.
std::string NamesIn(const std::string& folder, const std::string& ending, bool folders) {
  std::vector<std::string> names;
  std::error_code error;
  // An error, such as an unreadable folder, ends the loop quietly, and the text becomes "none".
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // With folders only subfolders count, by their full name; otherwise a name must be longer than
    // ending, so a file named only ".dpl" is skipped.
    if (folders ? !IsFolder(it->path().string()) : name.size() <= ending.size()) continue;
    if (!folders && name.compare(name.size() - ending.size(), ending.size(), ending) != 0) continue;
    names.push_back(folders ? name : name.substr(0, name.size() - ending.size()));
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

// Which of datapool, list and variable is missing, found the way the daemon
// looks: the datapool folder and its ".dpi" under the data service's base path,
// the list file, a line of it that holds the variable name.
std::string MissingVariable(const Arguments& args, const std::string& pool, std::string list, const std::string& var) {
  // The list may be given with or without ".dpl"; both "fast.dpl" and "fast" give fast.
  if (list.size() > 4 && list.compare(list.size() - 4, 4, ".dpl") == 0) list.resize(list.size() - 4);
  BusSession session(args.timeout());
  // Without a bus the call is skipped and a value-initialized result is checked instead.
  const CallResult base = session.connected() ? session.Call(BusNameOf("rumbad"), ObjectPathOf("rumbad"),
                                                             "kyr.vel.rumbad", "GetBasePath", {})
                                              : CallResult{};
  // The checks go from the outside in: base path, datapool folder, its .dpi, list file, variable.
  // The first missing piece is the answer.
  if (!base.answered || Begins(base.text, "ERROR")) {
    return "the data service (" + BusNameOf("rumbad") +
           ") gives no datapool base path, so no variable can be checked: is it running?";
  }
  const std::string& basePath = base.text;
  if (!IsFolder(basePath)) return "the datapool base path " + basePath + " of the data service is no folder";
  const std::string poolFolder = basePath + "/" + pool;
  if (!IsFolder(poolFolder)) {
    return "no datapool '" + pool + "' in " + basePath + " (datapools there: " + NamesIn(basePath, "", true) + ")";
  }
  if (!IsEntry(poolFolder + "/" + pool + ".dpi")) {
    return "datapool '" + pool + "' is not set up (" + poolFolder + "/" + pool +
           ".dpi is missing): the data service has not made it ready";
  }
  const std::string listPath = ListFilePath(basePath.c_str(), pool.c_str(), list.c_str());
  if (!IsEntry(listPath)) {
    return "no list '" + list + "' in datapool " + pool + " (lists there: " + NamesIn(poolFolder, ".dpl", false) + ")";
  }
  std::ifstream file(listPath);
  if (!file) return "the list file " + listPath + " cannot be read";
  for (std::string line; std::getline(file, line);) {
    // Any line that holds the name as a substring counts, so the daemon's refusal is then told as
    // a timing matter and the user is asked to try again.
    if (line.find(var) != std::string::npos) {
      return "variable '" + var + "' of list " + pool + "/" + list +
             " was not found when asked, but is there now: try again";
    }
  }
  return "no variable '" + var + "' in list " + pool + "/" + list + ": its variables are in " + listPath;
}

// The job file of job in the daemon's working folder, read; false when it is not there.
bool JobFileOf(const Arguments& args, const std::string& job, JobFileSettings& settings) {
  std::string folder, error;
  // The reason in error is not used; an unknown folder and an unreadable file both give false.
  if (!WorkingFolder(args, folder, error)) return false;
  return ReadJobFile(folder + "/" + job + ".dlc", settings, error);
}

// Why the job loader refused a job file, as far as the file shows it.
std::string UnloadableJob(const Arguments& args, const std::string& job) {
  JobFileSettings settings;
  if (JobFileOf(args, job, settings)) {
    // An empty variable list is told before any load problem, since a job needs at least one
    // variable.
    if (settings.variables.empty()) {
      return "job '" + job + "' has no variables to log: add one with kmardctl add-var " + job +
             " DATAPOOL LIST VARIABLE";
    }
    if (const std::optional<Problem> problem = FirstLoadProblem(settings.path)) {
      const std::string place = settings.path + (problem->line > 0 ? ":" + std::to_string(problem->line) : "");
      return "the job file of '" + job + "' cannot be loaded: " + place + ": " + problem->text + " (kmardctl check " +
             settings.path + " tells every problem)";
    }
    return "the job file of '" + job + "' cannot be loaded: kmardctl check " + settings.path + " names the line";
  }
  // Without a readable job file only the general rule and the check command remain.
  return "the job file of '" + job + "' cannot be loaded (a job needs at least one variable, kmardctl add-var): " +
         "kmardctl check FILE names the line";
}

// reason is compared as a prefix of the daemon's reason, so an entry also matches when the daemon
// adds more text after it.
struct Sentence {
  const char* reason;  // the daemon's reason, or its start
  std::string (*make)(const CommandInfo& info, const Arguments& args, const std::string& job);
};

bool IsCommand(const CommandInfo& info, const char* name) { return strcmp(info.name, name) == 0; }

// Answers of the daemon's methods, by their reason after "ERROR: <function>: ".
const Sentence kSentences[] = {
    {"Error logger job name invalid",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "'" + job + "' is no valid job name: it may not be empty or hold a blank, '/' or a line break";
     }},
    {"Error data logger configuration doesn't exist",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "there is no job '" + job + "': create it first (kmardctl create " + job +
              " ...; kmardctl list shows the jobs)";
     }},
    {"Can't open data logger configuration",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "the file of job '" + job + "' is there but does not open for reading and writing (permissions, a " +
              "read-only folder or a link in its place): the daemon's log names the cause";
     }},
    {"Error data logger configuration already exist",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "job '" + job + "' exists already: choose another name, or remove it first (kmardctl remove " + job + ")";
     }},
    {"Corrupted DLC file found",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "the job file of '" + job + "' is damaged: kmardctl check FILE names the line, kmardctl show " + job +
              " shows it";
     }},
    {"Logger already initialized",
     [](const CommandInfo& info, const Arguments&, const std::string& job) -> std::string {
       // The same reason is told as "running already" for start and as "stop it first" for
       // commands that change the job.
       if (IsCommand(info, "start"))
         return "job '" + job + "' is running already (or marked as running: kmardctl stop " + job + " resets it)";
       return "job '" + job + "' is running (or marked as running): stop it before changing it (kmardctl stop " + job +
              ")";
     }},
    {"Logger already running", [](const CommandInfo&, const Arguments&,
                                  const std::string& job) { return "job '" + job + "' is running already"; }},
    {"can't init dp configurations",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "job '" + job + "' cannot start: the datapools cannot be read; is the data service running?";
     }},
    {"can't read out dlc configs",
     [](const CommandInfo&, const Arguments& args, const std::string& job) { return UnloadableJob(args, job); }},
    {"Can't allocate space",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "job '" + job + "' cannot start: the daemon is short of memory";
     }},
    {"Can't start child process",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "job '" + job + "' cannot start: its process did not come up; the daemon's log says why";
     }},
    {"Can't set ACTIVE flag",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "job '" + job + "' did not start: its job file cannot be written; is the working folder writable?";
     }},
    {"No Data logger currently running",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "job '" + job + "' is not running (no job is; kmardctl jobs lists the running ones)";
     }},
    {"Data logger currently not running",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "job '" + job + "' is not running (kmardctl jobs lists the running ones)";
     }},
    {"Data logger stopped, but ACTIVE flag could not be written",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "job '" + job + "' stopped, but its job file still marks it as running: is the working folder writable?";
     }},
    {"Too many jobs running",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "job '" + job +
              "' cannot start: as many jobs run as MaxJobs allows (kmard.conf); stop one first "
              "(kmardctl jobs)";
     }},
    {"Too many job files",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       return "job '" + job + "' cannot be created: the working folder holds as many job files as the daemon takes; " +
              "remove one first (kmardctl list, kmardctl remove)";
     }},
    {"Job process did not get on the bus",
     [](const CommandInfo&, const Arguments&, const std::string& job) {
       // The job name is put into the bus name the job process tries to take.
       return "job '" + job + "' did not start: its process could not take its bus name (is another process holding " +
              "kyr.vel.kmard_" + job + "?); the daemon's log says why";
     }},
    {"Datapool name invalid",
     [](const CommandInfo&, const Arguments&, const std::string&) {
       return std::string("the datapool name is not allowed: no blanks, '/' or line breaks");
     }},
    {"List name invalid",
     [](const CommandInfo&, const Arguments&, const std::string&) {
       return std::string("the list name is not allowed: no blanks, '/' or line breaks");
     }},
    {"Variable name invalid",
     [](const CommandInfo&, const Arguments&, const std::string&) {
       return std::string("the variable name is not allowed: not empty, no blanks, '/' or line breaks");
     }},
    {"Received values are corrupted",
     [](const CommandInfo& info, const Arguments& args, const std::string&) {
       // add-var JOB POOL LIST VAR; condition KIND JOB POOL LIST VAR ...
       const size_t at = IsCommand(info, "condition") ? 2 : 1;
       // This sentence makes a fresh call to the data service, so explaining the refusal can take
       // up to the timeout once more.
       return MissingVariable(args, args.at(at), args.at(at + 1), args.at(at + 2));
     }},
    {"LogFileFormat invalid",
     [](const CommandInfo&, const Arguments&, const std::string&) {
       return std::string("the log file format is not one of 1 to 5 (std, qv7, csv, z2e, qv9)");
     }},
    {"Basic sample interval to short",
     [](const CommandInfo&, const Arguments&, const std::string&) {
       return std::string("the sample time must be at least 1 ms (--sample)");
     }},
    {"Trigger time interval to short",
     [](const CommandInfo&, const Arguments&, const std::string&) {
       return std::string("the trigger time must be at least 1 ms");
     }},
    {"Unknown log mechanism value",
     [](const CommandInfo&, const Arguments&, const std::string&) {
       return std::string("the log mechanism is not one of 1 to 4 (kmardctl help mechanism)");
     }},
    {"Logic operator invalid",
     [](const CommandInfo&, const Arguments&, const std::string&) {
       return std::string("the operator is not one of !=, ==, <=, >=");
     }},
    {"Concatenation operator invalid",
     [](const CommandInfo&, const Arguments&, const std::string&) {
       return std::string("the concatenation is not one of AND, OR, XOR");
     }},
    {"Comment invalid",
     [](const CommandInfo&, const Arguments&, const std::string&) {
       return std::string("the comment may not hold a line break (--comment)");
     }},
    {"Start/Stop flag invalid", [](const CommandInfo&, const Arguments&,
                                   const std::string&) { return std::string("the start/stop flag is not 0 or 1"); }},
};

// The bare "ERROR" of a job process's methods: what each refuses.
std::string JobRefusal(const CommandInfo& info, const std::string& job) {
  // A job process answers a bare "ERROR" with no reason, so the command alone chooses the
  // sentence.
  if (IsCommand(info, "full-interval")) {
    return "job '" + job +
           "' refused the interval: it must be 0 (off) or at least 10240 bytes; the job went back to its configured "
           "interval";
  }
  if (IsCommand(info, "delete")) {
    return "job '" + job + "' could not delete its log data; the daemon's log says why";
  }
  return "job '" + job + "' refused the call; the daemon's log says why";
}

std::string JobOf(const CommandInfo& info, const Arguments& args) {
  // condition takes KIND first, so its job is the second positional word; without enough words the
  // job is empty.
  const size_t at = IsCommand(info, "condition") ? 1 : 0;
  return args.positional().size() > at ? args.at(at) : "";
}

}  // namespace

// A status answer carries its fields after "OK;"; "OKAY" and "OK " are not OK.
bool IsOkAnswer(const std::string& text) { return text == "OK" || text.compare(0, 3, "OK;") == 0; }

std::string ExplainAnswer(const CommandInfo& info, const Arguments& args, const std::string& answer) {
  const std::string job = JobOf(info, args);
  // A bare "ERROR" is checked first; it has no reason for the table to match.
  if (answer == "ERROR") return JobRefusal(info, job);
  const std::string reason = ReasonOf(answer);
  // The first entry in table order whose text begins the reason wins.
  for (const Sentence& sentence : kSentences) {
    if (Begins(reason, sentence.reason)) return sentence.make(info, args, job);
  }
  // An unknown reason still names the command and, when known, the job.
  return "the daemon refused " + std::string(info.name) + (job.empty() ? "" : " for job '" + job + "'");
}

int ReportNoAnswer(const char* command, const CallResult& result) {
  // Example: command "start" gives "kmardctl start"; nullptr gives "kmardctl".
  const std::string prefix = std::string("kmardctl") + (command != nullptr ? std::string(" ") + command : "");
  switch (result.failure) {
    case CallResult::Failure::kDenied:
      fprintf(stderr,
              "%s: the bus policy does not let this user call %s: run kmardctl as root or as a member of the group "
              "kmard  (bus: %s)\n",
              prefix.c_str(), result.destination.c_str(), result.text.c_str());
      // Exit 77, which the help text gives for a refusal by the bus policy.
      return kExitDenied;
    case CallResult::Failure::kTimeout:
      fprintf(stderr,
              "%s: %s; the call may still have been carried out: look (kmardctl jobs, kmardctl list) before "
              "repeating it, or give more time with --timeout\n",
              prefix.c_str(), result.text.c_str());
      // A timeout is the one failure that warns the call may have been carried out.
      return kExitNoReply;
    default:
      fprintf(stderr, "%s: %s\n", prefix.c_str(), result.text.c_str());
      return kExitNoReply;
  }
}

int ReportAnswer(const CallResult& result) {
  if (!result.answered) return ReportNoAnswer(nullptr, result);
  // The raw answer goes to standard output even when it is an error, for ReportAnswer without a
  // CommandInfo; flushing writes it out before anything that follows on standard error.
  printf("%s\n", result.text.c_str());
  fflush(stdout);
  return IsOkAnswer(result.text) ? kExitOk : kExitError;
}

int ReportAnswer(const CommandInfo& info, const Arguments& args, const CallResult& result) {
  if (!result.answered) return ReportNoAnswer(nullptr, result);
  // An OK answer is printed as it is; only error answers are explained.
  if (IsOkAnswer(result.text)) return ReportAnswer(result);
  fprintf(stderr, "kmardctl: %s  (daemon: %s)\n", ExplainAnswer(info, args, result.text).c_str(), result.text.c_str());
  return kExitError;
}

int ReportFailure(const char* command, const CallResult& result) {
  if (!result.answered) return ReportNoAnswer(command, result);
  // No sentence table is used here; the job's own answer is shown.
  fprintf(stderr, "kmardctl %s: the job answered: %s\n", command, result.text.c_str());
  return kExitError;
}

bool Connected(const BusSession& session) {
  if (session.connected()) return true;
  // session.error() is told so that a missing bus shows its cause.
  fprintf(stderr, "kmardctl: no system bus: %s\n", session.error().c_str());
  return false;
}

}  // namespace kmard::ctl
