// Job processes left behind by an earlier daemon (killed, or ended without its
// shutdown). Their bus names are taken and their job files say ACTIVE=1, so
// they would only block the clients that reconfigure their jobs for this daemon.
#pragma once
#include <string>

#include "bus/bus_context.h"

namespace kmard {

// Before the daemon serves: ends with SIGTERM every process that owns a job's
// bus name ("kyr.vel.kmard_<job>"), waits for them a bounded time (SIGKILL after
// it), logs one line per job, then sets ACTIVE=0 in every job file of
// workingFolder, since no job of this daemon runs yet.
void EndEarlierJobs(BusContext* context, const std::string& workingFolder);

}  // namespace kmard
