// Subcommands for a running job's own methods: fetch and delete its log data,
// the size of a full dataset, the full dataset interval.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kmardctl/commands.h"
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
  return ReportAnswer(info, args, session.CallJob(args.at(0), member, values));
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
  return dest + "/" + name;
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

int Fetch(const CommandInfo& info, const Arguments& args) {
  int status = 0;
  const std::string& job = args.at(0);
  if (!ValidJob(info, job, status)) return status;
  if (const std::string problem = DestinationProblem(args.at(1)); !problem.empty()) {
    fprintf(stderr, "kmardctl fetch: cannot copy to %s; nothing was fetched\n", problem.c_str());
    return kExitError;
  }
  BusSession session(args.timeout());
  if (!Connected(session)) return kExitNoReply;
  const CallResult request = session.CallJob(job, "RequestDLF", {job});
  if (!request.answered || !IsOkAnswer(request.text)) return ReportFailure("fetch", request);
  // "OK;0;<path>": the log file was handed over; "OK;1;<path>": an earlier fetch file was still there.
  if (request.text.size() <= 5 || request.text[4] != ';') {
    fprintf(stderr, "kmardctl fetch: the answer names no file\n");
    return kExitError;
  }
  const std::string source = request.text.substr(5);
  if (request.text[3] == '1') {
    fprintf(stderr,
            "kmardctl fetch: an earlier fetch file was still waiting; it is copied, and the data logged "
            "since stays in the job's current file\n");
  }
  const std::string destination = Destination(args.at(1), source);
  uint64_t bytes = 0;
  std::string error;
  if (!CopyFileWhole(source, destination, bytes, error)) {
    fprintf(stderr, "kmardctl fetch: cannot copy the log file: %s\n", error.c_str());
    return kExitError;
  }
  printf("fetched %s (%llu bytes)\n", destination.c_str(), static_cast<unsigned long long>(bytes));
  fflush(stdout);
  if (!args.Has("delete")) return kExitOk;
  // The copy is on disk (synced) before the job may delete its file.
  const CallResult deleted = session.CallJob(job, "DeleteDLF", {job, uint32_t{0}});
  if (!deleted.answered || !IsOkAnswer(deleted.text)) return ReportFailure("fetch --delete", deleted);
  printf("deleted the job's fetched file %s\n", source.c_str());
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
                    "Fetch a running job's log file (RequestDLF) and copy it to DEST.",
                    "The job hands its log file over and begins a new one. DEST is a file, or a folder\n"
                    "that receives JOB.dlf; it is checked before the job is asked. Prints where the\n"
                    "copy went. With --delete the fetched file is removed once the copy is on disk\n"
                    "(DeleteDLF 0); it is never removed when the copy failed.",
                    {{"delete", nullptr, "remove the job's fetched file after the copy"}},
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
