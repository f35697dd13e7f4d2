// ActivateLogJob: the daemon's method that hands a configured job to the job
// start, or stops its job process. It sits in the daemon because it joins the
// job configuration methods and the job process, which know nothing of each other.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>

#include "jobprocess/service/job_start.h"

namespace kmard {

// ActivateLogJob(name, 1 start / 0 stop). Returns 0 when the answer was sent, -9 when not.
int32_t gs32_logger_start_stop_datalogging(DBusMessage* message, JobHost& host);

}  // namespace kmard
