/*
 * Reads the daemon configuration through a table of key names and reader functions, recording in a
 * ConfigReadReport what came of each key. ms32_ReadDaemonConfig walks kDaemonConfigKeys in order.
 * Each reader function calls ConfigKeyReader::Read once, which looks the key up and appends an
 * outcome. It then calls Used, which stores the applied value and how it was reached on that
 * outcome. CheckConfigLines takes its key list from the same table.
 */
#include "common/daemon_config.h"

#include <algorithm>
#include <cstring>

#include "common/config_lookup.h"
#include "common/status.h"

namespace kmard {

using How = ConfigKeyOutcome::How;

// Looks keys up and notes what came of each.
class ConfigKeyReader {
 public:
  // Holds a reference to report, which must outlive the reader.
  ConfigKeyReader(FILE* file, ConfigReadReport& report) : file_(file), report_(report) {}

  // The key's value; nothing when it is missing.
  bool Read(const char* key, std::string& text) {
    // Sized by kConfigValueBuffer, so values are cut where CheckConfigLines with that size expects
    // a piece to end.
    char value[kConfigValueBuffer];
    ConfigKeyOutcome outcome;
    outcome.key = key;
    // Each lookup rewinds the file, so key order does not matter and the first matching piece in
    // the file wins.
    outcome.found = ms32_GetConfigValue(file_, key, value, kConfigValueBuffer) == kStatusOk;
    if (outcome.found) outcome.text = value;
    // For a missing key text becomes empty, as outcome.text keeps its default.
    text = outcome.text;
    report_.keys.push_back(outcome);
    return outcome.found;
  }

  // Writes to the outcome of the latest Read, so it must only be called after Read for the same
  // key.
  void Used(const std::string& used, How how) {
    report_.keys.back().used = used;
    report_.keys.back().how = how;
  }

  // A number as the daemon converts it; how tells whether text was plain digits.
  int32_t Number(const std::string& text, How& how) {
    // "-5" or " 12" count as converted rather than taken, although ParseDecimal still yields a
    // number from them.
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
    // Only a space refuses the value; other blanks such as tabs pass.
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

namespace {

void ReadLogFile(ConfigKeyReader& reader, const char* key, DaemonConfig& config) {
  std::string value;
  if (reader.Read(key, value)) {
    config.Log_File = value;
    reader.Used(value, How::kTaken);
  } else {
    reader.Message("Error in config file. No valid Log_File found");
    reader.Used("", How::kDefault);
  }
}

void ReadWatchdogInterval(ConfigKeyReader& reader, const char* key, DaemonConfig& config) {
  std::string value;
  How how = How::kDefault;
  // A missing key gives 0 with how left at kDefault.
  config.watchdog_interval = reader.Read(key, value) ? reader.Number(value, how) : 0;
  reader.Used(std::to_string(config.watchdog_interval), how);
}

void ReadSyncInterval(ConfigKeyReader& reader, const char* key, DaemonConfig& config) {
  std::string value;
  uint32_t sync = 500;
  How how = How::kDefault;
  if (reader.Read(key, value)) sync = static_cast<uint32_t>(reader.Number(value, how));
  // Missing and too small are told apart. "100" and "abc" both end as 500 marked kClamped, while a
  // missing key gives 500 marked kDefault.
  if (sync < 500) {
    sync = 500;
    if (how != How::kDefault) how = How::kClamped;
  }
  config.SyncInterval = sync;
  reader.Used(std::to_string(sync), how);
}

void ReadFullDatasetInt(ConfigKeyReader& reader, const char* key, DaemonConfig& config) {
  std::string value;
  uint32_t full = 0;
  How how = How::kDefault;
  if (reader.Read(key, value)) full = static_cast<uint32_t>(reader.Number(value, how));
  // 0 is kept as it is. Example: "5000" becomes 10000 and "2000000" becomes 1048576, both marked
  // kClamped.
  if (full >= 1 && full <= 9999) {
    full = 10000;
    how = How::kClamped;
  }
  if (full > 1048576) {
    full = 1048576;
    how = How::kClamped;
  }
  config.FullDatasetInt = full;
  reader.Used(std::to_string(full), how);
}

// Any number but 0 switches durable flushes on.
void ReadDurableSync(ConfigKeyReader& reader, const char* key, DaemonConfig& config) {
  std::string value;
  How how = How::kDefault;
  // Number runs only when the key is found, so a missing key leaves how at kDefault and the flag
  // off.
  config.DurableSync = reader.Read(key, value) && reader.Number(value, how) != 0;
  reader.Used(config.DurableSync ? "1" : "0", how);
}

// At least one job; a value that is not a number gives 0 and so 1.
void ReadMaxJobs(ConfigKeyReader& reader, const char* key, DaemonConfig& config) {
  std::string value;
  uint32_t maxJobs = kDefaultMaxJobs;
  How how = How::kDefault;
  if (reader.Read(key, value)) {
    const int32_t number = reader.Number(value, how);
    // Example: "0" or "-3" give 1 marked kClamped; a missing key keeps kDefaultMaxJobs.
    maxJobs = number < 1 ? 1 : static_cast<uint32_t>(number);
    if (number < 1) how = How::kClamped;
  }
  config.MaxJobs = maxJobs;
  reader.Used(std::to_string(maxJobs), how);
}

// "journal" sends the log lines to the journal; anything else keeps the file.
void ReadLogTarget(ConfigKeyReader& reader, const char* key, DaemonConfig& config) {
  std::string value;
  config.logTarget = LogTarget::kFile;
  if (!reader.Read(key, value)) {
    reader.Used("file", How::kDefault);
  } else if (value == "journal" || value == "file") {
    if (value == "journal") config.logTarget = LogTarget::kJournal;
    reader.Used(value, How::kTaken);
  } else {
    reader.Message("Unknown LogTarget '" + value + "': the log file is used");
    reader.Used("file", How::kRefused);
  }
}

// Off unless a priority of 1 to 99 is given; above 99 gives 99, a value that
// is not a number 0.
void ReadJobPriority(ConfigKeyReader& reader, const char* key, DaemonConfig& config) {
  std::string value;
  uint32_t priority = 0;
  How how = How::kDefault;
  if (reader.Read(key, value)) {
    const int32_t number = reader.Number(value, how);
    // Negative numbers are checked before the cast to uint32_t, so they give 0 rather than a large
    // value.
    priority = number < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(number), kMaxJobPriority);
    if (number < 0 || static_cast<uint32_t>(number) > kMaxJobPriority) how = How::kClamped;
  }
  config.JobPriority = priority;
  reader.Used(std::to_string(priority), how);
}

constexpr const char* kNoDlcFolder = "No dlc base path!\nUsing default path";

}  // namespace

// This order is the order of the lookups and of report.keys. CheckConfigLines also takes the first
// entry whose name begins a piece, so a name that begins with an earlier entry's name would be
// hidden by it.
const DaemonConfigKey kDaemonConfigKeys[] = {
    {"Log_File", ReadLogFile},
    {"watchdog_interval", ReadWatchdogInterval},
    {"SyncInterval", ReadSyncInterval},
    {"FullDatasetInt", ReadFullDatasetInt},
    {"CMDOnWatchdog",
     [](ConfigKeyReader& r, const char* key, DaemonConfig& c) { c.CMDOnWatchdog = r.Text(key, "signal01.beep"); }},
    {"DlcFolderTmp",
     [](ConfigKeyReader& r, const char* key, DaemonConfig& c) {
       c.DlcFolderTmp = r.Folder(key, "/var/run/vel/DLC/", kNoDlcFolder);
     }},
    {"DlcFolderStatic",
     [](ConfigKeyReader& r, const char* key, DaemonConfig& c) {
       c.DlcFolderStatic = r.Folder(key, "/opt/vel/DLC/", kNoDlcFolder);
     }},
    {"StartUpConfiguration",
     [](ConfigKeyReader& r, const char* key, DaemonConfig& c) { c.StartUpConfiguration = r.Text(key, "FALSE"); }},
    {"DlfFolder",
     [](ConfigKeyReader& r, const char* key, DaemonConfig& c) {
       c.DlfFolder = r.Folder(key, kDefaultDlfFolder, "No dlf base path!\nUsing default path");
     }},
    {"DurableSync", ReadDurableSync},
    {"MaxJobs", ReadMaxJobs},
    {"LogTarget", ReadLogTarget},
    {"JobPriority", ReadJobPriority},
};
// The entry count, used by CheckConfigLines and the tests.
const size_t kDaemonConfigKeyCount = sizeof kDaemonConfigKeys / sizeof kDaemonConfigKeys[0];

int32_t ms32_ReadDaemonConfig(FILE* file, DaemonConfig* config, ConfigReadReport* report) {
  ConfigReadReport dropped;
  // Without a caller's report, the outcomes go to a local one that is discarded.
  ConfigKeyReader reader(file, report != nullptr ? *report : dropped);
  // config is dereferenced without a check, so it must not be null. A null file makes every lookup
  // fail, so all keys take their defaults, and the result is kStatusOk in every case.
  for (const DaemonConfigKey& key : kDaemonConfigKeys) key.read(reader, key.name, *config);
  return kStatusOk;
}

bool StaticJobsEnabled(const DaemonConfig& config) {
  const std::string& v = config.StartUpConfiguration;
  // strncmp compares only v.size() characters. So any non-empty leading part of "TRUE", such as
  // "T", or exactly "1" enables static jobs, while "TRUE " does not, since its blank meets the
  // terminator.
  return !v.empty() && (strncmp(v.c_str(), "TRUE", v.size()) == 0 || strncmp(v.c_str(), "1", v.size()) == 0);
}

}  // namespace kmard
