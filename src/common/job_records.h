// Records of the job processes a daemon started, one small file per process in
// the records folder of its working folder (working_folder.h), so that a later
// daemon can prove which running processes are job processes of an earlier one
// (and signal only those). A process is named by its pid and its start time
// (clock ticks after boot, field 22 of /proc/<pid>/stat): together they never
// name another process, while a pid alone may have been given to any process since.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/logger.h"

namespace kmard {

// Record files are "<records folder>/job.<pid>". Earlier versions kept them as
// "<working folder>/.job.<pid>", beside the job files: those are still read,
// by that exact form only (a job file's name ends in ".dlc"), so that the jobs
// of an earlier version's daemon are ended as well.
constexpr const char* kJobRecordPrefix = "job.";
constexpr const char* kEarlierJobRecordPrefix = ".job.";

struct JobRecord {
  pid_t pid = 0;
  uint64_t startTime = 0;
  std::string job;   // the job's name, for log lines
  std::string file;  // the record's path
};

// Start time of process pid; false when there is no such process.
bool ProcessStartTime(pid_t pid, uint64_t& startTime);

// True when process pid runs the same executable file as this process: the
// same device and inode behind /proc/<pid>/exe and /proc/self/exe.
bool RunsOurExecutable(pid_t pid);

// True when pid is still the process of record and runs our executable.
bool IsRecordedProcess(const JobRecord& record);

// Writes the record of the job process pid (a child of this process, not yet
// reaped) for the working folder folder, atomically; makes the records folder. Returns false, after a log line, when it
// could not: the job runs all the same, but a later daemon will not end it.
bool WriteJobRecord(const std::string& folder, pid_t pid, const std::string& job, Logger& log);

// Removes the record of pid of the working folder folder, when there is one. Called once the job
// process was reaped (or stopped and reaped): its pid may then be reused.
void RemoveJobRecord(const std::string& folder, pid_t pid);

// Every record of the working folder folder, earlier versions' included. A
// record that cannot be read or parsed comes with pid 0 (its file named), so
// that the caller can drop it; no other file is ever taken for a record.
std::vector<JobRecord> ReadJobRecords(const std::string& folder);

}  // namespace kmard
