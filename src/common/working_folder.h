// The daemon's working folder (DlcFolderTmp) as run-time data: what its removal
// at shutdown and at a static start takes, and what it must leave in place.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/daemon_config.h"
#include "common/logger.h"

namespace kmard {

// The configured folders that lie inside the working folder (or are it): the
// diagnostic log's folder, DlcFolderStatic, DlfFolder. Each is a configuration
// error, one line of text per folder; their content is never removed with the
// working folder.
std::vector<std::string> WorkingFolderConflicts(const DaemonConfig& config);

// Logs each conflict once, at start-up.
void LogWorkingFolderConflicts(const DaemonConfig& config, Logger& log);

// Removes folder (the working folder) through RemoveTree, keeping the records of
// job processes that may still run (job_records.h) and every configured folder
// of config that lies inside it (the log file and its rotated copies when the
// log lies in the folder itself). Returns RemoveTree's status.
int32_t RemoveWorkingFolder(const std::string& folder, const DaemonConfig& config, Logger& log);

}  // namespace kmard
