/*
 * Answers property reads on the daemon's object. DaemonProperties lists the eleven properties with
 * their signatures. DaemonPropertyValue computes one value from a DaemonView at the moment of the
 * call. ServeDaemonProperties puts the list into an object description and lets
 * AnswerPropertiesCall ask DaemonPropertyValue for each value it needs. Job lists are read live
 * from the job table or the working folder, and the start time is worked out again on every read,
 * so it follows a wall clock that was set after the start.
 */
#include "daemon/daemon_properties.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/bus_names.h"
#include "common/job_rules.h"
#include "common/path_text.h"
#include "daemon/command_line.h"

namespace kmard {
namespace {

constexpr const char* kDaemonObjectPath = "/kyr/vel/kmard/Object";

// The result is in microseconds of the given clock, with the sub-microsecond part cut off: 5 s and
// 999 999 ns gives 5 000 999.
int64_t ClockUs(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// The jobs whose process runs (ended false) or ended by itself (ended true), in start order.
std::vector<std::string> JobNames(const JobTable& jobs, bool ended) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < jobs.count(); ++i) {
    const JobTableEntry& entry = jobs.at(static_cast<int32_t>(i));
    // An entry whose pid is 0 or below is left out of both lists, whatever its ended flag says.
    if (entry.ended == ended && entry.pid > 0) names.push_back(entry.name);
  }
  return names;
}

// The jobs with a job file ("<job>.dlc", a regular file) in folder, sorted.
std::vector<std::string> ConfiguredJobs(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, not an error.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return names;
  const size_t extension = strlen(kDlcExtension);
  while (const dirent* entry = readdir(dir.get())) {
    // DT_UNKNOWN is let through because readdir may leave d_type unfilled; such an entry is kept
    // without proof that it is a regular file.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    const size_t length = strlen(entry->d_name);
    // The name must be longer than the extension, so a file named only the extension gives no
    // empty job name; with ".dlc", "a.dlc" gives "a".
    if (length > extension && strcmp(entry->d_name + length - extension, kDlcExtension) == 0) {
      names.emplace_back(entry->d_name, length - extension);
    }
  }
  // readdir returns entries in no set order, so the list is sorted by byte value to keep it stable
  // between reads.
  std::sort(names.begin(), names.end());
  return names;
}

bool Is(const PropertyDescription& property, const char* name) { return strcmp(property.name, name) == 0; }

}  // namespace

// kNotConfigured, and any value the switch does not return for, falls through to "not configured".
const char* WatchdogStateText(WatchdogState state) {
  switch (state) {
    case WatchdogState::kRegistering:
      return "registering";
    case WatchdogState::kRegistered:
      return "registered";
    case WatchdogState::kRegistrationFailed:
      return "registration failed";
    case WatchdogState::kNotConfigured:
      break;
  }
  return "not configured";
}

void DaemonFacts::Started(const std::string& configPath) {
  startRealUs = ClockUs(CLOCK_REALTIME);
  startMonotonicUs = ClockUs(CLOCK_MONOTONIC);
  std::string absolute;
  // When AbsolutePath fails, the path is kept exactly as given, relative or not, and without
  // normalising.
  configFile = AbsolutePath(configPath, absolute) ? LexicallyNormal(absolute) : configPath;
}

uint64_t StartTimeUs(const DaemonFacts& facts, int64_t realNowUs, int64_t monotonicNowUs) {
  // The wall clock as it runs now, taken back to the start. Two clocks read one
  // after the other differ by a few microseconds at every read, so the time read
  // at the start stands until the wall clock has been set by more than that.
  constexpr int64_t kClockSetUs = 1000000;
  // The wall clock now, minus the monotonic time since the start. Example: 2 s after the start,
  // with the wall clock set forward 3600 s meanwhile, followed is startRealUs plus 3600 s.
  const int64_t followed = realNowUs - (monotonicNowUs - facts.startMonotonicUs);
  // A difference under one second is taken as read jitter and keeps the recorded start. The 3600 s
  // example exceeds that, so followed is returned instead.
  const int64_t start = std::llabs(followed - facts.startRealUs) < kClockSetUs ? facts.startRealUs : followed;
  // A start before the epoch gives 0, since the property is unsigned.
  return start > 0 ? static_cast<uint64_t>(start) : 0;
}

const std::vector<PropertyDescription>& DaemonProperties() {
  // The list is built once, on the first call. The same vector is also handed to the daemon's
  // method table in dispatch.cpp.
  static const std::vector<PropertyDescription> properties = {
      {kDaemonInterface, "Version", "s", true},
      {kDaemonInterface, "StartTime", "t", false},  // follows a wall clock set later
      {kDaemonInterface, "Pid", "u", true},
      {kDaemonInterface, "ConfigFile", "s", true},
      {kDaemonInterface, "WorkingFolder", "s", true},
      {kDaemonInterface, "MaxJobs", "u", true},
      {kDaemonInterface, "JobsConfigured", "as", false},
      {kDaemonInterface, "JobsRunning", "as", false},
      {kDaemonInterface, "JobsEnded", "as", false},
      {kDaemonInterface, "Watchdog", "s", true},
      {kDaemonInterface, "LastErrors", "a(ts)", false},
  };
  return properties;
}

// Names are compared in turn. A name not matched here gives an empty string.
PropertyValue DaemonPropertyValue(const PropertyDescription& property, const DaemonView& view) {
  if (Is(property, "Version")) return std::string(kDaemonVersion);
  if (Is(property, "StartTime")) {
    return StartTimeUs(view.facts, ClockUs(CLOCK_REALTIME), ClockUs(CLOCK_MONOTONIC));
  }
  if (Is(property, "Pid")) return static_cast<uint32_t>(getpid());
  if (Is(property, "ConfigFile")) return view.facts.configFile;
  if (Is(property, "WorkingFolder")) return view.config.DlcFolderTmp;
  if (Is(property, "MaxJobs")) return view.config.MaxJobs;
  if (Is(property, "JobsConfigured")) return ConfiguredJobs(view.config.DlcFolderTmp);
  if (Is(property, "JobsRunning")) return JobNames(view.jobs, false);
  if (Is(property, "JobsEnded")) return JobNames(view.jobs, true);
  if (Is(property, "Watchdog")) return std::string(WatchdogStateText(view.facts.watchdog));
  // A DaemonView without a lastErrors function gives an empty list.
  if (Is(property, "LastErrors")) return view.lastErrors ? view.lastErrors() : std::vector<TimedText>{};
  return std::string();
}

bool ServeDaemonProperties(DBusConnection* connection, DBusMessage* message, const DaemonView& view) {
  const std::vector<PropertyDescription>& properties = DaemonProperties();
  const ObjectDescription object{kDaemonObjectPath, nullptr, 0, properties.data(), properties.size()};
  // The lambda holds view by reference, so it is valid only during this call.
  return AnswerPropertiesCall(connection, message, object, [&view](const PropertyDescription& property) {
    return DaemonPropertyValue(property, view);
  });
}

}  // namespace kmard
