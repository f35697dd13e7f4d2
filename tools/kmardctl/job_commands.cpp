// Subcommands for a running job's own methods: fetch and delete its log data,
// the size of a full dataset, the full dataset interval.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/daemon_config.h"
#include "common/file_io.h"
#include "common/file_tests.h"
#include "common/job_rules.h"
#include "kmardctl/commands.h"
#include "kmardctl/daemon_place.h"
#include "kmardctl/file_copy.h"
#include "kmardctl/values.h"

namespace kmard::ctl {
namespace {

// The job's methods are addressed by its bus name: refuse a name that cannot be one.
bool ValidJob(const CommandInfo& info, const std::string& job, int& status) {
  if (JobBusName(job)) return true;
  status = UsageError(info, job + ": no job of this name can be on the bus");
  return false;
}

int CallJob(const CommandInfo& info, const Arguments& args, const std::string& member,
            const std::vector<BusValue>& values) {
  BusSession session(args.timeout());
  if (!Connected(session)) return kExitNoReply;
  const CallResult result = session.CallJob(args.at(0), member, values);
  // The bus answered: it has no job process of this name. That is no failure
  // of the bus, and it says what to look at.
  if (result.failure == CallResult::Failure::kAbsent) {
    fprintf(stderr, "kmardctl %s: job %s is not running (%s; kmardctl jobs lists the running jobs)\n", info.name,
            args.at(0).c_str(), result.text.c_str());
    return kExitError;
  }
  return ReportAnswer(info, args, result);
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// DEST, or DEST/<file name without "_tmp"> when DEST is a folder.
std::string Destination(const std::string& dest, const std::string& fetchPath) {
  if (!IsFolder(dest)) return dest;
  std::string name = fetchPath.substr(fetchPath.rfind('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, "_tmp") == 0) name.resize(name.size() - 4);
  return dest + (dest.back() == '/' ? "" : "/") + name;
}

// Whether a copy can be made at dest, checked before the job is asked to hand
// its file over (a fetch cannot be undone): the folder that receives the copy
// exists and may be written. Empty, or why not.
std::string DestinationProblem(const std::string& dest) {
  if (dest.empty()) return "an empty destination";
  std::string folder = dest;
  if (!IsFolder(dest)) {
    struct stat info;
    if (stat(dest.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return dest + ": not a regular file or a folder";
    if (dest.back() == '/') return dest + ": no such folder";
    const size_t slash = dest.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
    if (!IsFolder(folder)) return folder + ": no such folder";
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) return folder + ": " + strerror(errno);
  return "";
}

// Copies source to dest ("-": standard output), checked and synced, and says
// where it went: on standard output, or on standard error when the data goes
// there. False after saying why not.
bool CopyOut(const std::string& source, const std::string& dest, const char* what, bool replace) {
  uint64_t bytes = 0;
  std::string error;
  if (dest == "-") {
    if (!CopyFileToFd(source, STDOUT_FILENO, bytes, error)) {
      fprintf(stderr, "kmardctl fetch: cannot write %s to standard output: %s\n", what, error.c_str());
      return false;
    }
    fprintf(stderr, "kmardctl fetch: wrote %s %s to standard output (%llu bytes)\n", what, source.c_str(),
            static_cast<unsigned long long>(bytes));
    return true;
  }
  const std::string destination = Destination(dest, source);
  if (!CopyFileWhole(source, destination, replace, bytes, error)) {
    fprintf(stderr, "kmardctl fetch: cannot copy %s: %s\n", what, error.c_str());
    return false;
  }
  printf("fetched %s (%llu bytes)\n", destination.c_str(), static_cast<unsigned long long>(bytes));
  fflush(stdout);
  return true;
}

// A job that is not running hands nothing over: its log file is copied from the
// log folder as it is, and nothing is removed.
int FetchStopped(const Arguments& args, const std::string& job) {
  const DaemonPlace& place = PlaceOf(args);
  const std::string path = JobDlfPath(place.dlfFolder, job);
  if (!ms32_IsFile(path.c_str())) {
    fprintf(stderr, "kmardctl fetch: job %s is not running, and %s holds no log file of it%s\n", job.c_str(),
            path.c_str(), place.fromDaemon ? "" : " (--config names the daemon's configuration)");
    return kExitError;
  }
  fprintf(stderr, "kmardctl fetch: job %s is not running: its log file is copied from %s\n", job.c_str(), path.c_str());
  if (!CopyOut(path, args.at(1), "the log file", args.Has("force"))) return kExitError;
  if (ms32_IsFile((path + "_tmp").c_str())) {
    fprintf(stderr, "kmardctl fetch: an earlier hand-over %s_tmp is there as well, with older data: copy it too\n",
            path.c_str());
  }
  if (args.Has("delete")) {
    fprintf(stderr, "kmardctl fetch: --delete: nothing was removed, the job is not running\n");
    return kExitError;
  }
  return kExitOk;
}

// Asks the job to hand its log file over; the path of the file to copy, and
// whether it is an earlier hand-over that was still waiting.
bool Request(BusSession& session, const std::string& job, CallResult& result, std::string& source, bool& waiting) {
  result = session.CallJob(job, "RequestDLF", {job});
  if (!result.answered || !IsOkAnswer(result.text)) return false;
  // "OK;0;<path>": the log file was handed over; "OK;1;<path>": an earlier one was still there.
  if (result.text.size() <= 5 || result.text[4] != ';') {
    result.text = "the answer names no file: " + result.text;
    return false;
  }
  source = result.text.substr(5);
  waiting = result.text[3] == '1';
  return true;
}

int Fetch(const CommandInfo& info, const Arguments& args) {
  int status = 0;
  const std::string& job = args.at(0);
  const std::string& dest = args.at(1);
  if (!ValidJob(info, job, status)) return status;
  if (dest == "-" && args.Has("renew")) return UsageError(info, "--renew writes two files; give a folder, not -");
  if (dest != "-") {
    if (const std::string problem = DestinationProblem(dest); !problem.empty()) {
      fprintf(stderr, "kmardctl fetch: cannot copy to %s; nothing was fetched\n", problem.c_str());
      return kExitError;
    }
    // An earlier copy is never replaced unasked (it may be the only one left):
    // refused before the job hands anything over.
    const std::string target = Destination(dest, job + ".dlf");
    if (!args.Has("force") && ms32_PathExists(target.c_str())) {
      fprintf(stderr, "kmardctl fetch: %s exists already: give another DEST, or --force to replace it; nothing was fetched\n",
              target.c_str());
      return kExitError;
    }
  }
  BusSession session(args.timeout());
  if (!Connected(session)) return kExitNoReply;
  CallResult request;
  std::string source;
  bool waiting = false;
  if (!Request(session, job, request, source, waiting)) {
    if (request.failure == CallResult::Failure::kAbsent) return FetchStopped(args, job);
    return ReportFailure("fetch", request);
  }
  if (waiting && args.Has("renew")) {
    // The earlier hand-over goes to DEST.earlier; once that copy is on disk the
    // job deletes it and hands its current file over.
    const std::string earlier = Destination(dest, source) + ".earlier";
    if (!CopyOut(source, earlier, "the earlier hand-over", args.Has("force"))) return kExitError;
    const CallResult deleted = session.CallJob(job, "DeleteDLF", {job, uint32_t{0}});
    if (!deleted.answered || !IsOkAnswer(deleted.text)) return ReportFailure("fetch --renew", deleted);
    if (!Request(session, job, request, source, waiting)) return ReportFailure("fetch --renew", request);
  }
  if (waiting) {
    fprintf(stderr,
            "kmardctl fetch: warning: an earlier hand-over of job %s was still waiting (%s): this copy holds that "
            "older data, not what the job logged since, which stays in its current file. kmardctl fetch %s DEST "
            "--renew copies the waiting file to DEST.earlier, deletes it and fetches the current data\n",
            job.c_str(), source.c_str(), job.c_str());
  }
  if (!CopyOut(source, dest, waiting ? "the earlier hand-over" : "the log file", args.Has("force"))) return kExitError;
  if (!args.Has("delete")) return kExitOk;
  // The copy is checked and on disk before the job may delete its file.
  const CallResult deleted = session.CallJob(job, "DeleteDLF", {job, uint32_t{0}});
  if (!deleted.answered || !IsOkAnswer(deleted.text)) return ReportFailure("fetch --delete", deleted);
  fprintf(dest == "-" ? stderr : stdout, "deleted the job's fetched file %s\n", source.c_str());
  return kExitOk;
}

int Delete(const CommandInfo& info, const Arguments& args) {
  int status = 0;
  if (!ValidJob(info, args.at(0), status)) return status;
  return CallJob(info, args, "DeleteDLF", {args.at(0), uint32_t{args.Has("current") ? 1u : 0u}});
}

int DatasetSize(const CommandInfo& info, const Arguments& args) {
  int status = 0;
  if (!ValidJob(info, args.at(0), status)) return status;
  return CallJob(info, args, "ReqMaxDatasetSize", {});
}

int FullInterval(const CommandInfo& info, const Arguments& args) {
  int status = 0;
  if (!ValidJob(info, args.at(0), status)) return status;
  auto bytes = args.at(1) == "off" ? std::optional<uint32_t>(0) : ParseSize(args.at(1));
  if (!bytes) return UsageError(info, args.at(1) + ": not a size such as 10240, 64k or off");
  // The job answers a smaller interval with an error and falls back to its
  // configured one: refuse it here, where nothing has changed yet.
  if (*bytes != 0 && *bytes < 10240) {
    return UsageError(info, args.at(1) + ": the interval is 0 (off) or at least 10240 bytes (10k)");
  }
  return CallJob(info, args, "SetFullDatasetInterval", {*bytes});
}

}  // namespace

void AddJobCommands(std::vector<Command>& table) {
  table.push_back({{"fetch",
                    "JOB DEST",
                    2,
                    2,
                    "Fetch a job's log file (RequestDLF) and copy it to DEST.",
                    "The job hands its log file over and begins a new one. DEST is a file, a folder\n"
                    "that receives JOB.dlf, or - for standard output; it is checked before the job is\n"
                    "asked. Prints where the copy went. The copy is checked against the file's size\n"
                    "and synced before anything is deleted. With --delete the fetched file is removed\n"
                    "then (DeleteDLF 0); it is never removed when the copy failed.\n"
                    "When an earlier hand-over was still waiting, the job hands that over again: a\n"
                    "warning says so; --renew copies it to DEST.earlier, deletes it and fetches the\n"
                    "current data. A job that is not running has its log file copied from the log\n"
                    "folder (DlfFolder of the daemon's configuration); nothing is removed.\n"
                    "An existing file at DEST (or DEST.earlier) is never replaced without --force: the\n"
                    "fetch is refused before the job is asked. The copy is written under a temporary\n"
                    "name in DEST's folder and renamed at the end, so DEST never holds part of a copy.",
                    {{"delete", nullptr, "remove the job's fetched file after the copy"},
                     {"force", nullptr, "replace an existing file at DEST"},
                     {"renew", nullptr, "copy a waiting earlier hand-over to DEST.earlier, then fetch anew"}},
                    true},
                   Fetch});
  table.push_back({{"delete",
                    "JOB",
                    1,
                    1,
                    "Delete a running job's fetched log file (DeleteDLF).",
                    "With --current the job's current log file goes as well, and the job begins a new one.",
                    {{"current", nullptr, "also delete the current log file (DeleteDLF 1)"}},
                    true},
                   Delete});
  table.push_back({{"dataset-size",
                    "JOB",
                    1,
                    1,
                    "Size in bytes of the last full dataset of a running job (ReqMaxDatasetSize).",
                    "",
                    {},
                    true},
                   DatasetSize});
  table.push_back({{"full-interval",
                    "JOB BYTES",
                    2,
                    2,
                    "Write a full dataset every BYTES of log file growth (SetFullDatasetInterval).",
                    "BYTES is 0 or off (no forced full datasets), or at least 10240 (10k); units k, M, G.\n"
                    "The setting lasts until the job stops. (The daemon's FullDatasetInt, the default\n"
                    "for every job, raises 1 to 9999 to 10000 instead: kmard.conf(5).)",
                    {},
                    true},
                   FullInterval});
}

}  // namespace kmard::ctl
