// The job process's own bus service: its private connection and name, and the
// methods through which other services fetch, delete and size its log data and
// read its counters.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bus/bus_context.h"
#include "bus/dbus_ptr.h"
#include "common/daemon_config.h"
#include "common/job_rules.h"
#include "common/logger.h"
#include "datapool/records.h"
#include "jobprocess/clean_close.h"
#include "logformat/log_job.h"

namespace kmard {

// What the job's methods act on.
struct JobService {
  BusContext bus;  // name "kmard_<job>"; connection borrowed from connection below
  PrivateConnectionPtr connection;
  LogJob* job = nullptr;
  Logger* log = nullptr;                     // the job process's log
  const DaemonConfig* config = nullptr;      // the daemon's settings
  const DatapoolCatalog* catalog = nullptr;  // where the job's names were resolved
  std::string dlfPath;                       // "<DlfFolder>/<job>.dlf"
  std::string fetchPath;                     // dlfPath + "_tmp"
  CleanClose cleanClose;                     // of the DLF file
  // Calls that came while the job waited for its watchdog registration: the
  // sampling loop's first pump serves them.
  std::vector<MessagePtr> early;
};

// Flushes and closes the DLF stream when it is open, and notes a clean close.
void CloseDlf(JobService& service);

// Opens a private connection and requests "kyr.vel.<bus.name>" without taking it
// from a running owner, then the job's name below the daemon's (JobPolicyNameOf).
// Returns 0, -9 (no bus) or -10 (a name not owned).
int32_t ConnectJobBus(JobService& service);

// Reads what the socket holds without blocking and serves every method call
// queued then: RequestDLF, DeleteDLF, ReqMaxDatasetSize, SetFullDatasetInterval
// and ReqJobStatus, each answered with one string ("ERROR" when refused), the
// standard interfaces, and the standard error for anything else. Returns false
// once the connection is lost.
bool PumpJobMessages(JobService& service);

// Empties a file and removes it; a symbolic link or a file with another name in
// its place is refused (OpenFileNoFollow). Returns 0, -10 when it does not open
// or is refused (errno tells why; it is then kept), -1 when the removal fails.
int32_t WipeFile(const char* path);

}  // namespace kmard
