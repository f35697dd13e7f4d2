#include "jobprocess/service/job_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bus/answer.h"
#include "bus/introspection.h"
#include "common/daemon_config.h"
#include "common/diag_log.h"
#include "common/file_io.h"
#include "common/file_tests.h"
#include "common/status.h"
#include "jobprocess/job_status.h"
#include "logformat/dataset_writer.h"

namespace kmard {
namespace {

constexpr uint32_t kNameCapacity = 1024;
constexpr uint32_t kSmallestInterval = 10240;

using JobHandler = int32_t (*)(DBusMessage* call, JobService& service);

struct JobMethod {
  MethodDescription description;  // interface, member, argument and answer signatures
  JobHandler handler;
};

// The job's methods; their introspection data comes from this table too.
const JobMethod kJobMethods[] = {
    {{kJobInterface, "RequestDLF", "s", "s"}, ms32_DBusDlfRequest},
    {{kJobInterface, "DeleteDLF", "su", "s"}, ms32_DBusDlfDelete},
    {{kJobInterface, "ReqMaxDatasetSize", "", "s"}, ms32_DBusReqMaxDatasetSize},
    {{kJobInterface, "SetFullDatasetInterval", "u", "s"}, ms32_DBusSetFullDatsetInterval},
    {{kJobInterface, "ReqJobStatus", "", "s"}, AnswerJobStatus},
};

const std::vector<MethodDescription>& JobMethodDescriptions() {
  static const std::vector<MethodDescription> list = [] {
    std::vector<MethodDescription> descriptions;
    for (const JobMethod& method : kJobMethods) descriptions.push_back(method.description);
    return descriptions;
  }();
  return list;
}

bool Same(const char* a, const char* b) { return a != nullptr && strcmp(a, b) == 0; }

// Serves one message: a method of the job, a standard one, or the standard error.
void ServeJobMessage(DBusMessage* message, JobService& service) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  const char* interface = dbus_message_get_interface(message);
  const char* member = dbus_message_get_member(message);
  for (const JobMethod& method : kJobMethods) {
    if (Same(member, method.description.member) &&
        (interface == nullptr || Same(interface, method.description.interface))) {
      method.handler(message, service);
      return;
    }
  }
  const std::string path = ObjectPathOf(service.bus.name);
  const std::vector<MethodDescription>& methods = JobMethodDescriptions();
  AnswerStandardCall(service.connection.get(), message, {path.c_str(), methods.data(), methods.size()});
}

// Wipes a file; a failure is logged with its cause. True when it is gone.
bool WipeLogged(const std::string& path, const char* function) {
  if (WipeFile(path.c_str()) == kStatusOk) return true;
  LogFormatted("%d: %s: ERROR %s not deleted: %s", getpid(), function, path.c_str(), FileErrorText(errno));
  return false;
}

// A file to wipe: a regular file, or a symbolic link in its place, which the
// wipe refuses (an error answer) rather than passing over in silence.
bool Wipeable(const std::string& path) {
  const EntryKind kind = EntryAt(path.c_str());
  return kind == EntryKind::kRegular || kind == EntryKind::kLink;
}

// A symbolic link at one of the job's file names is never handed over.
bool LinkRefused(const std::string& path, const char* function) {
  if (EntryAt(path.c_str()) != EntryKind::kLink) return false;
  LogFormatted("%d: %s: ERROR %s: %s", getpid(), function, path.c_str(), FileErrorText(ELOOP));
  return true;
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
  return reply == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER ? kStatusOk : kStatusInvalid;
}

bool PumpJobMessages(JobService& service) {
  DBusConnection* connection = service.connection.get();
  for (;;) {
    if (!dbus_connection_read_write(connection, 0)) return false;
    DBusMessage* raw = dbus_connection_pop_message(connection);
    if (raw == nullptr) return true;
    MessagePtr message(raw);
    ServeJobMessage(raw, service);
  }
}

int32_t ms32_DBusDlfRequest(DBusMessage* call, JobService& service) {
  static const char* const kFunction = "ms32_DBusDlfRequest";
  DBusMessageIter cursor;
  Answer scratch;
  char name[kNameCapacity];
  std::string answer = "ERROR";
  if (ms32_GetDBusStringValue(call, &cursor, 0, name, sizeof name, &scratch) != kStatusOk) {
    LogFormatted("%d: %s: ERROR No DLF Path", getpid(), kFunction);
  } else if (service.job->name != name) {
    LogFormatted("%d: %s: ERROR DLF name error Rec:%s ,Orig:%s!", getpid(), kFunction, name, service.job->name.c_str());
  } else {
    if (service.job->dlfFile.IsOpen()) service.job->dlfFile.Close();
    if (LinkRefused(service.dlfPath, kFunction) || LinkRefused(service.fetchPath, kFunction)) {
      // answered "ERROR"
    } else if (!ms32_IsFile(service.dlfPath.c_str())) {
      LogFormatted("%d: %s: ERROR Original DLF error", getpid(), kFunction);
    } else if (ms32_IsFile(service.fetchPath.c_str())) {
      answer = "OK;1;" + service.fetchPath;  // the earlier fetch file is still there
    } else {
      // A caller told "OK;0;" copies the fetch file: a rename that failed is an error.
      if (rename(service.dlfPath.c_str(), service.fetchPath.c_str()) == 0) {
        answer = "OK;0;" + service.fetchPath;
      } else {
        LogFormatted("%d: %s: ERROR DLF not handed over to %s: %s", getpid(), kFunction, service.fetchPath.c_str(),
                     strerror(errno));
      }
    }
    service.job->dlfState = DlfState::kProbe;
  }
  return SendAnswerText(service.connection.get(), call, answer.c_str(), kFunction);
}

int32_t ms32_DBusDlfDelete(DBusMessage* call, JobService& service) {
  static const char* const kFunction = "ms32_DBusDlfDelete";
  DBusMessageIter cursor;
  Answer scratch;
  char name[kNameCapacity];
  uint32_t option = 0;
  const char* answer = "ERROR";
  if (ms32_GetDBusStringValue(call, &cursor, 0, name, sizeof name, &scratch) != kStatusOk) {
    LogFormatted("%d: %s: ERROR No DLF Path", getpid(), kFunction);
  } else if (service.job->name != name) {
    LogFormatted("%d: %s: ERROR wrong dlf", getpid(), kFunction);
  } else if (ms32_GetDBusU32Value(call, &cursor, 1, &option, &scratch) != kStatusOk) {
    LogFormatted("%d: %s: ERROR No delete option", getpid(), kFunction);
  } else if (option >= 2) {
    LogFormatted("%d: %s: Illegal delete option:%ld", getpid(), kFunction, static_cast<long>(option));
  } else {
    // A caller told "OK" takes the data as gone: a wipe that failed is an error.
    bool wiped = !Wipeable(service.fetchPath) || WipeLogged(service.fetchPath, kFunction);
    if (option == 1 && Wipeable(service.dlfPath)) {
      if (service.job->dlfFile.IsOpen()) service.job->dlfFile.Close();
      wiped = WipeLogged(service.dlfPath, kFunction) && wiped;
      service.job->dlfState = DlfState::kProbe;
    }
    if (wiped) answer = "OK";
  }
  return SendAnswerText(service.connection.get(), call, answer, kFunction);
}

int32_t ms32_DBusReqMaxDatasetSize(DBusMessage* call, JobService& service) {
  char answer[64];
  snprintf(answer, sizeof answer, "OK;%ld", static_cast<long>(service.job->writer.FullDatasets().lastSize));
  return SendAnswerText(service.connection.get(), call, answer, "ms32_DBusReqMaxDatasetSize");
}

int32_t ms32_DBusSetFullDatsetInterval(DBusMessage* call, JobService& service) {
  static const char* const kFunction = "ms32_DBusSetFullDatsetInterval";
  DBusMessageIter cursor;
  Answer scratch;
  uint32_t interval = 0;
  FullDatasetState& state = service.job->writer.FullDatasets();
  const char* answer = "ERROR";
  if (ms32_GetDBusU32Value(call, &cursor, 0, &interval, &scratch) != kStatusOk) {
    LogFormatted("%d: %s: ERROR No interval received", getpid(), kFunction);
    state.interval = service.config->FullDatasetInt;
  } else if (interval >= 1 && interval < kSmallestInterval) {
    LogFormatted("%d: %s: Error invalid interval received:%ld", getpid(), kFunction, static_cast<long>(interval));
    state.interval = service.config->FullDatasetInt;
  } else {
    state.interval = interval;
    answer = "OK";
  }
  return SendAnswerText(service.connection.get(), call, answer, kFunction);
}

int32_t AnswerJobStatus(DBusMessage* call, JobService& service) {
  const std::string answer = FormatJobStatus(JobStatusOf(*service.job, service.dlfPath), Answer::kCapacity - 1);
  return SendAnswerText(service.connection.get(), call, answer.c_str(), "AnswerJobStatus");
}

int32_t WipeFile(const char* path) {
  // Emptied only when it is the job's own file: a link is not followed.
  const int fd = OpenFileNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return kStatusInvalid;
  close(fd);
  return unlink(path) == 0 ? kStatusOk : kStatusFailure;
}

}  // namespace kmard
