#include "common/daemon_config.h"

#include <cstring>

#include "common/config_lookup.h"

namespace kmard {
namespace {

constexpr uint32_t kValueBuffer = 256;

bool Read(FILE* file, const char* key, char* value) {
  return ms32_GetConfigValue(file, key, value, kValueBuffer) == 0;
}

// A folder value is taken unless it holds a blank; otherwise the default applies.
std::string ReadFolder(FILE* file, const char* key, const char* fallback, const char* missingMessage) {
  char value[kValueBuffer];
  if (!Read(file, key, value)) {
    puts(missingMessage);
    return fallback;
  }
  if (strchr(value, ' ') != nullptr) {
    puts("Invalid path, maybe spaces?\nUsing default path");
    return fallback;
  }
  return value;
}

}  // namespace

int32_t ms32_ReadDaemonConfig(FILE* file, DaemonConfig* config) {
  char value[kValueBuffer];

  if (Read(file, "Log_File", value)) {
    config->Log_File = value;
  } else {
    puts("Error in config file. No valid Log_File found");
  }

  config->watchdog_interval = Read(file, "watchdog_interval", value) ? ParseDecimal(value) : 0;

  uint32_t sync = Read(file, "SyncInterval", value) ? static_cast<uint32_t>(ParseDecimal(value)) : 500;
  config->SyncInterval = sync < 500 ? 500 : sync;

  uint32_t full = Read(file, "FullDatasetInt", value) ? static_cast<uint32_t>(ParseDecimal(value)) : 0;
  if (full >= 1 && full <= 9999) full = 10000;
  if (full > 1048576) full = 1048576;
  config->FullDatasetInt = full;

  config->CMDOnWatchdog = Read(file, "CMDOnWatchdog", value) ? value : "signal01.beep";
  config->DlcFolderTmp =
      ReadFolder(file, "DlcFolderTmp", "/var/run/vel/DLC/", "No dlc base path!\nUsing default path");
  config->DlcFolderStatic =
      ReadFolder(file, "DlcFolderStatic", "/opt/vel/DLC/", "No dlc base path!\nUsing default path");
  config->StartUpConfiguration = Read(file, "StartUpConfiguration", value) ? value : "FALSE";
  config->DlfFolder =
      ReadFolder(file, "DlfFolder", "/mnt/mtdblock0/dlf/", "No dlf base path!\nUsing default path");
  return 0;
}

bool StaticJobsEnabled(const DaemonConfig& config) {
  const std::string& v = config.StartUpConfiguration;
  return !v.empty() && (strncmp(v.c_str(), "TRUE", v.size()) == 0 || strncmp(v.c_str(), "1", v.size()) == 0);
}

DaemonConfig& ProcessConfig() {
  static DaemonConfig config;
  return config;
}

}  // namespace kmard
