// Where a job's DLC file lives. Which names and texts from outside may go into
// one is a job rule (common/job_rules.h).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/job_rules.h"

namespace kmard {

// "<folder>/<jobName>.dlc". The folder is used as configured: a trailing slash
// gives a doubled one, which names the same file.
std::string DlcPathOf(const std::string& folder, const std::string& jobName);

// The backup file used while a block is inserted: the DLC path with ".bak".
std::string DlcBackupPathOf(const std::string& dlcPath);

// The most job files the working folder takes. A job file costs a few hundred
// bytes (a page of memory in a run-time folder); the bound keeps one caller
// from filling the folder's file system and keeps each listing of the folder
// short, far above what a device configures (MaxJobs bounds the running ones).
constexpr uint32_t kMaxJobFiles = 4096;

// How many job files ("*.dlc", regular files) folder holds; 0 when it cannot be read.
uint32_t CountJobFiles(const std::string& folder);

// The LFJNAME of job file <folder>/<jobName>.dlc: what names its job process on
// the bus and its DLF file. Nothing when the file (not followed through a link)
// does not open or has no LFJNAME. Logs nothing.
std::optional<std::string> LogJobNameOf(const std::string& folder, const std::string& jobName);

}  // namespace kmard
