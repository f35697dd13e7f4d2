// The daemon's control of its running jobs: the job table, the starts and
// stops that wait for their job processes with whom to answer, and the calls
// held until the job they name is no longer busy. The daemon's loop hands it
// what happens (a child reaped, a peer's reply, a ready pipe, a deadline).
#pragma once
#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/dbus_ptr.h"
#include "bus/method_table.h"
#include "common/job_name.h"
#include "common/logger.h"
#include "daemon/jobs/job_operation.h"
#include "daemon/jobs/job_table.h"

namespace kmard {

// A start or stop that waits for its job process, and whom to answer.
struct AwaitedOperation {
  std::unique_ptr<JobOperation> operation;
  PendingReply reply;
  bool isStatic;  // one of the static jobs' start: no caller, the next follows
};

struct JobControl {
  JobTable table;
  std::vector<AwaitedOperation> awaited;
  std::list<MessagePtr> held;

  // The daemon reaped pid, which ended with status: the operations see it, and
  // a job process that ended by itself is logged and loses its record in
  // dlcFolder (its pid may be given to another process now).
  void Reaped(pid_t pid, int status, const std::string& dlcFolder, Logger& log);
  // Gives message to the operation that waits for it; false when none does.
  bool TakeReply(DBusMessage* message);
  // Adds the operations' ready pipes to fds and brings deadlineMs forward to
  // their deadlines (-1: none).
  void AddWaits(std::vector<pollfd>& fds, int64_t& deadlineMs) const;
  // In a new job process: closes the ready pipes of the other starts, whose
  // ends tell the daemon alone.
  void CloseReadyPipes() const;
  // Whether a start or stop is busy with the job text names (name: that text
  // after the job name rule), or with another job file of dlcFolder with the
  // same LFJNAME.
  bool BusyWith(const char* text, const std::optional<JobName>& name, const std::string& dlcFolder) const;
};

}  // namespace kmard
