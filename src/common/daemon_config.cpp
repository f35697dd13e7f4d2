#include "common/daemon_config.h"

#include <cstring>

#include "common/config_lookup.h"
#include "common/status.h"

namespace kmard {
namespace {

using How = ConfigKeyOutcome::How;

// Looks keys up and notes what came of each.
class Reader {
 public:
  Reader(FILE* file, ConfigReadReport& report) : file_(file), report_(report) {}

  // The key's value; nothing when it is missing.
  bool Read(const char* key, std::string& text) {
    char value[kConfigValueBuffer];
    ConfigKeyOutcome outcome;
    outcome.key = key;
    outcome.found = ms32_GetConfigValue(file_, key, value, kConfigValueBuffer) == kStatusOk;
    if (outcome.found) outcome.text = value;
    text = outcome.text;
    report_.keys.push_back(outcome);
    return outcome.found;
  }

  void Used(const std::string& used, How how) {
    report_.keys.back().used = used;
    report_.keys.back().how = how;
  }

  // A number as the daemon converts it; how tells whether text was plain digits.
  int32_t Number(const std::string& text, How& how) {
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    how = digits ? How::kTaken : How::kConverted;
    return ParseDecimal(text.c_str());
  }

  // A folder value is taken unless it holds a blank; otherwise the default applies.
  std::string Folder(const char* key, const char* fallback, const char* missingMessage) {
    std::string value;
    if (!Read(key, value)) {
      Message(missingMessage);
      Used(fallback, How::kDefault);
      return fallback;
    }
    if (value.find(' ') != std::string::npos) {
      Message("Invalid path, maybe spaces?\nUsing default path");
      Used(fallback, How::kRefused);
      return fallback;
    }
    Used(value, How::kTaken);
    return value;
  }

  // A text value taken unchanged, or its default.
  std::string Text(const char* key, const char* fallback) {
    std::string value;
    if (Read(key, value)) {
      Used(value, How::kTaken);
      return value;
    }
    Used(fallback, How::kDefault);
    return fallback;
  }

  void Message(const std::string& text) { report_.messages.push_back(text); }

 private:
  FILE* file_;
  ConfigReadReport& report_;
};

}  // namespace

int32_t ms32_ReadDaemonConfig(FILE* file, DaemonConfig* config, ConfigReadReport* report) {
  ConfigReadReport dropped;
  Reader reader(file, report != nullptr ? *report : dropped);
  std::string value;
  How how = How::kTaken;

  if (reader.Read("Log_File", value)) {
    config->Log_File = value;
    reader.Used(value, How::kTaken);
  } else {
    reader.Message("Error in config file. No valid Log_File found");
    reader.Used("", How::kDefault);
  }

  if (reader.Read("watchdog_interval", value)) {
    config->watchdog_interval = reader.Number(value, how);
  } else {
    config->watchdog_interval = 0;
    how = How::kDefault;
  }
  reader.Used(std::to_string(config->watchdog_interval), how);

  uint32_t sync = 500;
  how = How::kDefault;
  if (reader.Read("SyncInterval", value)) sync = static_cast<uint32_t>(reader.Number(value, how));
  if (sync < 500) {
    sync = 500;
    if (how != How::kDefault) how = How::kClamped;
  }
  config->SyncInterval = sync;
  reader.Used(std::to_string(sync), how);

  uint32_t full = 0;
  how = How::kDefault;
  if (reader.Read("FullDatasetInt", value)) full = static_cast<uint32_t>(reader.Number(value, how));
  if (full >= 1 && full <= 9999) {
    full = 10000;
    how = How::kClamped;
  }
  if (full > 1048576) {
    full = 1048576;
    how = How::kClamped;
  }
  config->FullDatasetInt = full;
  reader.Used(std::to_string(full), how);

  config->CMDOnWatchdog = reader.Text("CMDOnWatchdog", "signal01.beep");
  config->DlcFolderTmp = reader.Folder("DlcFolderTmp", "/var/run/vel/DLC/", "No dlc base path!\nUsing default path");
  config->DlcFolderStatic = reader.Folder("DlcFolderStatic", "/opt/vel/DLC/", "No dlc base path!\nUsing default path");
  config->StartUpConfiguration = reader.Text("StartUpConfiguration", "FALSE");
  config->DlfFolder = reader.Folder("DlfFolder", kDefaultDlfFolder, "No dlf base path!\nUsing default path");

  // Any number but 0 switches durable flushes on.
  how = How::kDefault;
  config->DurableSync = reader.Read("DurableSync", value) && reader.Number(value, how) != 0;
  reader.Used(config->DurableSync ? "1" : "0", how);

  // At least one job; a value that is not a number gives 0 and so 1.
  uint32_t maxJobs = kDefaultMaxJobs;
  how = How::kDefault;
  if (reader.Read("MaxJobs", value)) {
    const int32_t number = reader.Number(value, how);
    maxJobs = number < 1 ? 1 : static_cast<uint32_t>(number);
    if (number < 1) how = How::kClamped;
  }
  config->MaxJobs = maxJobs;
  reader.Used(std::to_string(maxJobs), how);

  // "journal" sends the log lines to the journal; anything else keeps the file.
  config->logTarget = LogTarget::kFile;
  if (!reader.Read("LogTarget", value)) {
    reader.Used("file", How::kDefault);
  } else if (value == "journal" || value == "file") {
    if (value == "journal") config->logTarget = LogTarget::kJournal;
    reader.Used(value, How::kTaken);
  } else {
    reader.Message("Unknown LogTarget '" + value + "': the log file is used");
    reader.Used("file", How::kRefused);
  }
  return kStatusOk;
}

bool StaticJobsEnabled(const DaemonConfig& config) {
  const std::string& v = config.StartUpConfiguration;
  return !v.empty() && (strncmp(v.c_str(), "TRUE", v.size()) == 0 || strncmp(v.c_str(), "1", v.size()) == 0);
}

}  // namespace kmard
