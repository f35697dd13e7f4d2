// Job processes left behind by an earlier daemon (killed, or ended without its
// shutdown). Their bus names are taken and their job files say ACTIVE=1, so
// they would only block the clients that reconfigure their jobs for this daemon.
// Only processes proven to be such jobs are signalled: a bus name may be owned
// by anybody, and a pid may have been given to another process since.
#pragma once
#include <string>

#include "bus/bus_context.h"
#include "common/logger.h"

namespace kmard {

// Before the daemon serves: ends with SIGTERM every process of a job record in
// workingFolder (job_records.h) that still is that process (same start time)
// and runs this program, waits for them a bounded time (SIGKILL after it),
// logs one line per job and removes the records. Every other record is dropped
// and every other owner of a job's bus name ("kyr.vel.kmard_<job>") is logged
// and left alone, without a wait. Then sets ACTIVE=0 in every job file of
// workingFolder, since no job of this daemon runs yet.
void EndEarlierJobs(BusContext* context, const std::string& workingFolder, Logger& log);

}  // namespace kmard
