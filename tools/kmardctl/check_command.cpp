// kmardctl check: would this job file start? It runs the job start's own steps
// offline — the job name rule, ACTIVE, the datapool catalogue and the job loader,
// which tells every problem it meets instead of stopping at the first — and
// lists every problem with its line.
#include <cstdio>
#include <string>
#include <vector>

#include "bus/bus_context.h"
#include "common/config_lookup.h"
#include "common/daemon_config.h"
#include "common/file_io.h"
#include "common/file_tests.h"
#include "common/job_rules.h"
#include "common/status.h"
#include "datapool/catalog.h"
#include "datapool/list_file.h"
#include "jobconfig/dlc_path.h"
#include "jobconfig/dlc_schema.h"
#include "jobprocess/log_job_loader.h"
#include "kmardctl/commands.h"
#include "kmardctl/daemon_place.h"
#include "kmardctl/dlc_diagnosis.h"
#include "logformat/log_job.h"

namespace kmard::ctl {
namespace {

// Builds the catalogue as the job start does. A list whose shared-memory segment
// is not there (the data service is not running, or kmardctl may not attach it)
// is described from its list file alone, so that names can still be checked; such
// lists are named in notes. Returns false after adding the start's problem.
bool BuildCatalog(DatapoolCatalog& catalog, const std::string& basePath, JobFileProblems& diagnosis,
                  std::vector<std::string>& notes) {
  int32_t status = gs32_datapool_init(catalog, basePath.c_str());
  if (status != kStatusOk) {
    diagnosis.Add(
        0, "datapool base path " + basePath + ": the datapools cannot be read (status " + std::to_string(status) + ")");
    return false;
  }
  for (int32_t pool = 0; pool < gs32_datapool_get_pool_count(catalog); ++pool) {
    const DatapoolEntry* entry = nullptr;
    gs32_datapool_get_pool(catalog, pool, &entry);
    status = gs32_datapool_init_lists(catalog, pool, basePath.c_str());
    if (status != kStatusOk) {
      diagnosis.Add(0, std::string("datapool ") + entry->name + ": its lists cannot be read (status " +
                           std::to_string(status) + ")");
      return false;
    }
    for (int32_t list = 0; list < entry->listCount; ++list) {
      const VarListEntry& lists = entry->lists[static_cast<size_t>(list)];
      if (lists.segment != nullptr) continue;
      if (DescribeVarListFromFile(catalog, pool, list, basePath.c_str()) == 0) {
        notes.push_back(std::string("list ") + entry->name + "/" + lists.name +
                        " has no shared memory here; its variables are checked against its list file");
      }
    }
  }
  return true;
}

// The base path the data service reports, as the job start asks for it.
bool AskBasePath(const Arguments& args, std::string& basePath) {
  BusSession session(args.timeout());
  if (!Connected(session)) return false;
  const CallResult result =
      session.Call(BusNameOf("rumbad"), ObjectPathOf("rumbad"), "kyr.vel.rumbad", "GetBasePath", {});
  if (!result.answered || result.text.compare(0, 5, "ERROR") == 0) {
    fprintf(stderr, "kmardctl check: no datapool base path from the data service (%s); give --base-path\n",
            result.text.c_str());
    return false;
  }
  basePath = result.text;
  return true;
}

// The ACTIVE key that the start reads first: present and 0.
void CheckActive(JobFileProblems& diagnosis) {
  int line = 0;
  std::string value;
  if (!diagnosis.Key(dlc::kActive, line, value)) {
    diagnosis.Add(0, std::string(dlc::kActive) + " is missing: the file counts as corrupted");
  } else if (ParseDecimal(value.c_str()) != 0) {
    diagnosis.Add(
        line, std::string(dlc::kActive) + "=" + value + ": the job is marked as running; stopping it resets the mark");
  }
}

// The job process takes its bus name, object path and DLF file from LFJNAME;
// the DLF folder is the daemon's (asked of it, else its configuration's).
void CheckLogJobName(JobFileProblems& diagnosis, const std::string& dlfFolder) {
  int line = 0;
  std::string logJobName;
  if (!diagnosis.Key(dlc::kJobName, line, logJobName) || logJobName.size() > kJobTextLength) return;
  const JobIdentityProblem problem = CheckJobIdentity(logJobName, dlfFolder);
  if (problem != JobIdentityProblem::kNone) {
    diagnosis.Add(line, std::string(dlc::kJobName) + "=" + logJobName + ": " +
                            DescribeJobIdentityProblem(problem, logJobName, dlfFolder));
  }
}

int Check(const CommandInfo&, const Arguments& args) {
  const std::string& path = args.at(0);
  std::string basePath;
  if (auto given = args.Value("base-path")) {
    basePath = *given;
  } else if (!AskBasePath(args, basePath)) {
    return kExitNoReply;
  }

  FilePtr file(ms32_IsFile(path.c_str()) ? fopen(path.c_str(), "re") : nullptr);
  if (!file) {
    printf("%s: no job file can be read here\n%s: the job would not start\n", path.c_str(), path.c_str());
    return kExitError;
  }
  JobFileProblems diagnosis(file.get());
  std::string jobName = path.substr(path.rfind('/') + 1);
  if (!ApplyJobNameRule(jobName)) {
    diagnosis.Add(0, "job name \"" + jobName + "\": " + (jobName.empty() ? "empty" : "holds a blank, '/', CR or LF"));
  }
  CheckActive(diagnosis);

  DatapoolCatalog catalog;
  std::vector<std::string> notes;
  const bool catalogReady = BuildCatalog(catalog, basePath, diagnosis, notes);
  CheckLogJobName(diagnosis, PlaceOf(args).dlfSetting);
  // The loader itself; without datapools it reads the names without resolving them.
  LogJob job;
  LoadLogJob(file.get(), catalogReady ? &catalog : nullptr, &job, diagnosis);
  ReleaseLogJob(&job);
  ReleaseCatalog(catalog);

  for (const std::string& note : notes) fprintf(stderr, "%s: note: %s\n", path.c_str(), note.c_str());
  size_t count = 0;
  for (const Problem& problem : diagnosis.Problems()) {
    const char* kind = problem.warning ? "warning: " : "";
    if (problem.line > 0) {
      printf("%s:%d: %s%s\n", path.c_str(), problem.line, kind, problem.text.c_str());
    } else {
      printf("%s: %s%s\n", path.c_str(), kind, problem.text.c_str());
    }
    if (!problem.warning) ++count;
  }
  if (count == 0) {
    printf("%s: the job would start\n", path.c_str());
    return kExitOk;
  }
  printf("%s: the job would not start (%zu problem%s)\n", path.c_str(), count, count == 1 ? "" : "s");
  return kExitError;
}

}  // namespace

void AddCheckCommand(std::vector<Command>& table) {
  table.push_back({{"check",
                    "JOB.dlc",
                    1,
                    1,
                    "Tell whether a job file would start, and why not.",
                    "Runs the job start's own checks on the file without starting anything: the job\n"
                    "name, ACTIVE, the datapools under the base path, and the job loader with every\n"
                    "datapool, list and variable name. Each problem is shown with its line.\n"
                    "The base path comes from the data service unless --base-path gives it; lists\n"
                    "without shared memory (data service not running) are checked by their list files.\n"
                    "Settings with which the job starts but logs nothing or less (MEMSIZE=0, a trigger\n"
                    "time below the sample time) are warnings; they do not change the exit status.\n"
                    "Exit status 0 when the job would start, 1 when not, 2 without a base path.",
                    {{"base-path", "DIR", "datapool base path (default: ask the data service)"}},
                    true},
                   Check});
}

}  // namespace kmard::ctl
