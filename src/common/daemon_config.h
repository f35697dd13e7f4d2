// The daemon's settings, read once from its configuration file and inherited by
// every job process.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace kmard {

struct DaemonConfig {
  std::string Log_File;
  std::string CMDOnWatchdog;
  std::string DlcFolderTmp;
  std::string DlcFolderStatic;
  std::string StartUpConfiguration;
  std::string DlfFolder;
  int32_t watchdog_interval = 0;
  uint32_t SyncInterval = 0;
  uint32_t FullDatasetInt = 0;
};

// Reads the nine keys with their defaults, clamps and messages. Always returns 0.
int32_t ms32_ReadDaemonConfig(FILE* file, DaemonConfig* config);

// True when StartUpConfiguration switches the static jobs on.
bool StaticJobsEnabled(const DaemonConfig& config);

// The process's settings; tests may overwrite them.
DaemonConfig& ProcessConfig();

}  // namespace kmard
