// The daemon's working folder (DlcFolderTmp) as run-time data: what its removal
// at shutdown and at a static start takes, and what it must leave in place.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/daemon_config.h"
#include "common/logger.h"

namespace kmard {

// The daemon's own run-time records (job_records.h, and others of their kind)
// live in one hidden folder of the working folder: no job file can take its
// name (a job file's ends in ".dlc"), no static start copies or starts it, and
// the working folder's removal keeps it with everything in it.
constexpr const char* kRecordsFolderName = ".kmard";

// "<workingFolder>/.kmard".
std::string RecordsFolderOf(const std::string& workingFolder);

// Makes the records folder of workingFolder when it is missing. False when it
// cannot be made or its name is taken by anything but a folder (a link too).
bool MakeRecordsFolder(const std::string& workingFolder);

// The configured folders that lie inside the working folder (or are it): the
// diagnostic log's folder, DlcFolderStatic, DlfFolder. Each is a configuration
// error, one line of text per folder; their content is never removed with the
// working folder.
std::vector<std::string> WorkingFolderConflicts(const DaemonConfig& config);

// Logs each conflict once, at start-up.
void LogWorkingFolderConflicts(const DaemonConfig& config, Logger& log);

// Removes folder (the working folder) through RemoveTree, keeping its records
// folder (job processes may still run) and every configured folder
// of config that lies inside it (the log file and its rotated copies when the
// log lies in the folder itself). Returns RemoveTree's status.
int32_t RemoveWorkingFolder(const std::string& folder, const DaemonConfig& config, Logger& log);

}  // namespace kmard
