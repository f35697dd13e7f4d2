// Jobs that run from power-up: copied from the static folder into the working
// folder and started before the daemon serves the bus.
#pragma once
#include <cstdint>

#include "jobprocess/service/job_start.h"

namespace kmard {

// Returns 0 when every entry was started, -10 when a folder is missing or the
// static folder cannot be listed, -1 when a job start failed (its answer is
// logged, the working folder removed).
int32_t gs32_logger_start_static_logger_config(JobHost& host, const char* staticFolder, const char* workingFolder);

}  // namespace kmard
