// Turning a stored job into a running job process, and stopping it again.
#pragma once
#include <cstdint>

#include "bus/bus_context.h"

namespace kmard {

// Statuses of a start besides the shared ones.
constexpr int32_t kStartNameInvalid = -5;  // the job name or a name made from it is unusable
constexpr int32_t kStartRefused = -4;      // no such job, corrupted, already running, no process

// Loads the job <dlcFolder>/<jobName>.dlc with its datapools, enters it in the
// job table and forks its job process; then marks it active and answers "OK".
// jobName loses a ".dlc" ending in place. answer receives "OK" or the error text
// (also logged); a job whose ACTIVE could not be set is stopped again and
// fails with kStartRefused. Returns 0, or -10 (argument missing or answerSize
// below 256), kStartNameInvalid, kStartRefused, -1 (job table full), the
// datapool status, or the loader's status. Never returns in the job process.
int32_t ms32_StartDataLogger(const char* dlcFolder, char* jobName, char* answer, uint32_t answerSize,
                             BusContext* busContext, uint8_t staticFlag);

// Stops the running job jobName of dlcFolder: SIGTERM, ACTIVE back to 0, waits for
// the process (at most kJobEndWaitMs, then SIGKILL) and removes it from the job
// table. answer (256 characters) receives "OK" or the error text (also logged).
// When ACTIVE could not be written, the process is stopped all the same and the
// entry stays, without a process, so that a later stop can write it. Returns 0 or -1.
int32_t ms32_StopDataLogger(const char* dlcFolder, const char* jobName, char* answer);

}  // namespace kmard
