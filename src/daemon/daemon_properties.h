// The daemon's state as read-only properties of its object: version, start
// time, configuration, pid, jobs, watchdog and the last error lines, for
// `kmardctl status`, busctl and any other client of org.freedesktop.DBus.Properties.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus/introspection.h"
#include "common/daemon_config.h"
#include "daemon/jobs/job_table.h"

namespace kmard {

// How the daemon's registration with the supervisor went.
enum class WatchdogState {
  kNotConfigured,       // watchdog_interval is 0 or below: nothing registered
  kRegistering,         // the supervisor has not answered the registration yet
  kRegistered,          // registered; triggered every 5 seconds
  kRegistrationFailed,  // refused or unanswered: no triggers, here or in the jobs
};

// The Watchdog property's words: "not configured", "registering", "registered",
// "registration failed".
const char* WatchdogStateText(WatchdogState state);

// What only the daemon knows of itself, noted as it starts.
struct DaemonFacts {
  std::string configFile;        // made absolute, so that it names the file from anywhere
  int64_t startRealUs = 0;       // wall clock at the start, microseconds since the epoch
  int64_t startMonotonicUs = 0;  // monotonic clock at the start
  WatchdogState watchdog = WatchdogState::kNotConfigured;

  // Notes the start: both clocks now and the configuration's absolute path.
  void Started(const std::string& configPath);
};

// What the properties read at the moment of a call.
struct DaemonView {
  const DaemonFacts& facts;
  const DaemonConfig& config;
  const JobTable& jobs;
  // The last error lines of the log, oldest first (empty when not given).
  std::function<std::vector<TimedText>()> lastErrors;
};

// The daemon's properties, all of interface kyr.vel.kmard.
const std::vector<PropertyDescription>& DaemonProperties();

// The current value of one of them.
PropertyValue DaemonPropertyValue(const PropertyDescription& property, const DaemonView& view);

// The start time in microseconds since the epoch as the wall clock reads now:
// the time elapsed since the start (monotonic) back from the wall clock, so
// that a clock set after the start (a time sync at boot) moves it along and
// "now - StartTime" stays the daemon's uptime.
uint64_t StartTimeUs(const DaemonFacts& facts, int64_t realNowUs, int64_t monotonicNowUs);

// Serves a call of org.freedesktop.DBus.Properties on the daemon (on any path,
// as its methods): Get, GetAll, and Set refused with PropertyReadOnly. Returns
// false for every other message.
bool ServeDaemonProperties(DBusConnection* connection, DBusMessage* message, const DaemonView& view);

}  // namespace kmard
