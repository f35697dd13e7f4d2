// The daemon's settings, read once from its configuration file and inherited by
// every job process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kmard {

// Each key is looked up with a value buffer of this size: a line is read in
// pieces of at most kConfigValueBuffer - 1 characters.
constexpr uint32_t kConfigValueBuffer = 256;
// Where job processes write their DLF files unless DlfFolder says otherwise.
constexpr const char* kDefaultDlfFolder = "/mnt/mtdblock0/dlf/";

// Well below the system bus's connections per user (256 by default): root's
// other services keep room on the bus.
constexpr uint32_t kDefaultMaxJobs = 64;

// The highest real-time priority of SCHED_FIFO.
constexpr uint32_t kMaxJobPriority = 99;

// Where the diagnostic log goes (LogTarget): the file of Log_File, or the journal.
enum class LogTarget { kFile, kJournal };

struct DaemonConfig {
  std::string Log_File;
  LogTarget logTarget = LogTarget::kFile;
  std::string CMDOnWatchdog;
  std::string DlcFolderTmp;
  std::string DlcFolderStatic;
  std::string StartUpConfiguration;
  std::string DlfFolder;
  int32_t watchdog_interval = 0;
  uint32_t SyncInterval = 0;
  uint32_t FullDatasetInt = 0;
  // DurableSync: each flush of a job's log file ends with fdatasync (off: handed to the kernel only).
  bool DurableSync = false;
  // MaxJobs: at most this many job processes at once (each is one connection
  // of root's to the bus); job files are bounded apart (jobconfig/dlc_path.h).
  uint32_t MaxJobs = kDefaultMaxJobs;
  // JobPriority: 1 to 99 runs every job process under the FIFO real-time
  // policy at that priority, its pages locked; 0 (off) the normal policy. The
  // daemon itself always runs normally.
  uint32_t JobPriority = 0;
};

// How the reader arrived at one setting.
struct ConfigKeyOutcome {
  enum class How {
    kTaken,     // the value as read
    kDefault,   // the key is missing: its default
    kClamped,   // a number moved into its range
    kRefused,   // a folder with a blank: the default instead
    kConverted  // a number read from text that is not only digits
  };
  const char* key;
  bool found = false;
  std::string text;  // the value as the lookup read it (found only)
  std::string used;  // what the daemon uses, as text
  How how = How::kTaken;
};

// What reading the configuration produced besides the record.
struct ConfigReadReport {
  // The messages for standard output, in order, each printed with a line end
  // (the configuration is read before the log exists).
  std::vector<std::string> messages;
  // The keys in reading order.
  std::vector<ConfigKeyOutcome> keys;
};

class ConfigKeyReader;

// One key of the configuration file: its name and how its value becomes a setting.
struct DaemonConfigKey {
  const char* name;
  void (*read)(ConfigKeyReader& reader, const char* name, DaemonConfig& config);
};

// Every key the daemon reads, in reading order. The reader goes through this
// table; the unknown-key warning, kmardctl check-config and the documentation
// take their keys from it, so that a key read is never reported as unknown.
extern const DaemonConfigKey kDaemonConfigKeys[];
extern const size_t kDaemonConfigKeyCount;

// Reads the keys with their defaults and clamps. The messages go into
// report when one is given and are dropped otherwise; nothing is printed.
// Always returns 0.
int32_t ms32_ReadDaemonConfig(FILE* file, DaemonConfig* config, ConfigReadReport* report = nullptr);

// True when StartUpConfiguration switches the static jobs on.
bool StaticJobsEnabled(const DaemonConfig& config);

}  // namespace kmard
