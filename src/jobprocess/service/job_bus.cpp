#include "jobprocess/service/job_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bus/answer.h"
#include "bus/method_table.h"
#include "common/daemon_config.h"
#include "common/file_io.h"
#include "common/file_tests.h"
#include "common/status.h"
#include "jobprocess/job_status.h"
#include "logformat/dataset_writer.h"

namespace kmard {
namespace {

constexpr uint32_t kNameCapacity = 1024;
constexpr uint32_t kSmallestInterval = 10240;
constexpr const char* kError = "ERROR";

// Logs why an argument is missing: the getter's text, then the method's own line.
void LogMissing(const Args& args, const char* what, Logger& log) {
  log.WriteCaused(LogLevel::kError, args.failure());
  log.Caused(LogLevel::kError, "%s: ERROR %s", args.function(), what);
}

Answer DlfRequest(const Args& args, JobService& service);
Answer DlfDelete(const Args& args, JobService& service);
Answer MaxDatasetSize(const Args& args, JobService& service);
Answer SetFullDatasetInterval(const Args& args, JobService& service);
Answer JobStatus(const Args& args, JobService& service);

// The job's methods; their introspection data comes from this table too. A
// missing argument is the handler's to answer: the job answers "ERROR".
const MethodTable<JobService>& JobMethods() {
  static const MethodTable<JobService> table(
      {
          {{kJobInterface, "RequestDLF", "s", "s", "job answer"}, "ms32_DBusDlfRequest", {{kNameCapacity}}, DlfRequest},
          {{kJobInterface, "DeleteDLF", "su", "s", "job also_current answer"},
           "ms32_DBusDlfDelete",
           {{kNameCapacity}},
           DlfDelete},
          {{kJobInterface, "ReqMaxDatasetSize", "", "s", "answer"}, "ms32_DBusReqMaxDatasetSize", {}, MaxDatasetSize},
          {{kJobInterface, "SetFullDatasetInterval", "u", "s", "interval_bytes answer"},
           "ms32_DBusSetFullDatsetInterval",
           {},
           SetFullDatasetInterval},
          {{kJobInterface, "ReqJobStatus", "", "s", "answer"}, "AnswerJobStatus", {}, JobStatus},
      },
      ReadFailure::kToHandler);
  return table;
}

// Wipes a file; a failure is logged with its cause. True when it is gone.
bool WipeLogged(const std::string& path, const char* function, Logger& log) {
  if (WipeFile(path.c_str()) == kStatusOk) return true;
  log.Error("%s: ERROR %s not deleted: %s", function, path.c_str(), FileErrorText(errno));
  return false;
}

// A file to wipe: a regular file, or a symbolic link in its place, which the
// wipe refuses (an error answer) rather than passing over in silence.
bool Wipeable(const std::string& path) {
  const EntryKind kind = EntryAt(path.c_str());
  return kind == EntryKind::kRegular || kind == EntryKind::kLink;
}

// A symbolic link at one of the job's file names is never handed over.
bool LinkRefused(const std::string& path, const char* function, Logger& log) {
  if (EntryAt(path.c_str()) != EntryKind::kLink) return false;
  log.Error("%s: ERROR %s: %s", function, path.c_str(), FileErrorText(ELOOP));
  return true;
}

}  // namespace

void CloseDlf(JobService& service) {
  if (!service.job->dlfFile.IsOpen()) return;
  if (service.job->dlfFile.Close()) service.cleanClose.Closed(service.dlfPath);
}

namespace {

// RequestDLF(name): hands the DLF file over as the fetch file.
Answer DlfRequest(const Args& args, JobService& service) {
  if (!args.has(0)) {
    LogMissing(args, "No DLF Path", *service.log);
    return Answer::Text(kError);
  }
  if (service.job->name != args.text(0)) {
    service.log->Caused(LogLevel::kError, "%s: ERROR DLF name error Rec:%s ,Orig:%s!",
                        args.function(), args.text(0).c_str(), service.job->name.c_str());
    return Answer::Text(kError);
  }
  CloseDlf(service);
  // The loop probes the file anew, whatever the answer.
  service.job->dlfState = DlfState::kProbe;
  if (LinkRefused(service.dlfPath, args.function(), *service.log) ||
      LinkRefused(service.fetchPath, args.function(), *service.log)) {
    return Answer::Text(kError);
  }
  if (!ms32_IsFile(service.dlfPath.c_str())) {
    service.log->Caused(LogLevel::kError, "%s: ERROR Original DLF error", args.function());
    return Answer::Text(kError);
  }
  if (ms32_IsFile(service.fetchPath.c_str())) return Answer::Text("OK;1;" + service.fetchPath);  // earlier fetch
  // A caller told "OK;0;" copies the fetch file: a rename that failed is an error.
  if (rename(service.dlfPath.c_str(), service.fetchPath.c_str()) != 0) {
    service.log->Error("%s: ERROR DLF not handed over to %s: %s", args.function(), service.fetchPath.c_str(),
                       strerror(errno));
    return Answer::Text(kError);
  }
  return Answer::Text("OK;0;" + service.fetchPath);
}

// DeleteDLF(name, 0 fetch file / 1 also the current file).
Answer DlfDelete(const Args& args, JobService& service) {
  if (!args.has(0)) {
    LogMissing(args, "No DLF Path", *service.log);
    return Answer::Text(kError);
  }
  if (service.job->name != args.text(0)) {
    service.log->Caused(LogLevel::kError, "%s: ERROR wrong dlf", args.function());
    return Answer::Text(kError);
  }
  if (!args.has(1)) {
    LogMissing(args, "No delete option", *service.log);
    return Answer::Text(kError);
  }
  const uint32_t option = args.number(1);
  if (option >= 2) {
    service.log->Caused(LogLevel::kError, "%s: Illegal delete option:%ld", args.function(),
                        static_cast<long>(option));
    return Answer::Text(kError);
  }
  // A caller told "OK" takes the data as gone: a wipe that failed is an error.
  bool wiped = !Wipeable(service.fetchPath) || WipeLogged(service.fetchPath, args.function(), *service.log);
  if (option == 1 && Wipeable(service.dlfPath)) {
    CloseDlf(service);
    wiped = WipeLogged(service.dlfPath, args.function(), *service.log) && wiped;
    service.job->dlfState = DlfState::kProbe;
  }
  return Answer::Text(wiped ? "OK" : kError);
}

// ReqMaxDatasetSize: the length of the last full dataset.
Answer MaxDatasetSize(const Args&, JobService& service) {
  return Answer::Text("OK;" + std::to_string(static_cast<long>(service.job->writer.FullDatasets().lastSize)));
}

// SetFullDatasetInterval(bytes): 0 turns full datasets off; a refused interval
// restores the configured one.
Answer SetFullDatasetInterval(const Args& args, JobService& service) {
  FullDatasetState& state = service.job->writer.FullDatasets();
  if (!args.has(0)) {
    LogMissing(args, "No interval received", *service.log);
    state.interval = service.config->FullDatasetInt;
    return Answer::Text(kError);
  }
  const uint32_t interval = args.number(0);
  if (interval >= 1 && interval < kSmallestInterval) {
    service.log->Caused(LogLevel::kError, "%s: Error invalid interval received:%ld",
                        args.function(), static_cast<long>(interval));
    state.interval = service.config->FullDatasetInt;
    return Answer::Text(kError);
  }
  state.interval = interval;
  return Answer::Text("OK");
}

// ReqJobStatus: the job's counters in one answer (jobprocess/job_status.h).
Answer JobStatus(const Args&, JobService& service) {
  return Answer::Text(FormatJobStatus(JobStatusOf(*service.job, service.dlfPath), Answer::kMaxErrorLength));
}

}  // namespace

int32_t ConnectJobBus(JobService& service) {
  BusError error;
  service.connection.reset(dbus_bus_get_private(DBUS_BUS_SYSTEM, error.get()));
  service.bus.connection = service.connection.get();
  if (!service.connection) return kStatusBusError;
  // A lost bus ends the sampling loop through the exit sequence, which keeps the data.
  dbus_connection_set_exit_on_disconnect(service.connection.get(), FALSE);
  BusError nameError;
  int reply = dbus_bus_request_name(service.connection.get(), BusNameOf(service.bus.name).c_str(),
                                    DBUS_NAME_FLAG_REPLACE_EXISTING, nameError.get());
  if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return kStatusInvalid;
  // The name below the daemon's is the one the bus policy opens to callers.
  BusError policyNameError;
  reply = dbus_bus_request_name(service.connection.get(), JobPolicyNameOf(service.job->name).c_str(),
                                DBUS_NAME_FLAG_DO_NOT_QUEUE, policyNameError.get());
  return reply == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER ? kStatusOk : kStatusInvalid;
}

bool PumpJobMessages(JobService& service) {
  DBusConnection* connection = service.connection.get();
  const std::string path = ObjectPathOf(service.bus.name);
  // One read per pump: a call that comes while these are served waits for the
  // loop's next pass, so that it finds what the loop made of them (the file
  // begun after a fetch or a delete). Calls that came together are served
  // together, with one file state.
  for (const MessagePtr& message : service.early) {
    JobMethods().Serve(connection, message.get(), path.c_str(), service, *service.log);
  }
  service.early.clear();
  if (!dbus_connection_read_write(connection, 0)) return false;
  while (DBusMessage* raw = dbus_connection_pop_message(connection)) {
    MessagePtr message(raw);
    JobMethods().Serve(connection, raw, path.c_str(), service, *service.log);
  }
  return true;
}

int32_t WipeFile(const char* path) {
  // Emptied only when it is the job's own file: a link is not followed.
  const int fd = OpenFileNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return kStatusInvalid;
  close(fd);
  return unlink(path) == 0 ? kStatusOk : kStatusFailure;
}

}  // namespace kmard
