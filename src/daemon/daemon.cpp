#include "daemon/daemon.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bus/dbus_ptr.h"
#include "bus/presence.h"
#include "bus/watchdog.h"
#include "common/config_lines.h"
#include "common/daemon_config.h"
#include "common/diag_log.h"
#include "common/file_tests.h"
#include "common/heartbeat.h"
#include "common/status.h"
#include "common/watchdog_schedule.h"
#include "common/working_folder.h"
#include "daemon/command_line.h"
#include "daemon/dispatch.h"
#include "daemon/earlier_jobs.h"
#include "daemon/log_rotation.h"
#include "daemon/signals.h"
#include "daemon/static_jobs.h"

namespace kmard {
namespace {

constexpr int kBusWaitMs = 500;

const char* const kMatchRules[] = {
    "type='signal',interface='kyr.vel.broadcast'",
    "type='signal',interface='kyr.vel.kmard'",
    // Not a message type the bus knows, so the bus refuses it; method calls reach
    // the daemon by their destination all the same.
    "type='method',interface='kyr.vel.kmard'",
};

// Reads the configuration file and opens the log. False when the daemon cannot start.
bool LoadConfiguration(const std::string& path) {
  if (!ms32_PathExists(path.c_str())) {
    printf("No valid config file '%s'\n", path.c_str());
    return false;
  }
  // The stream stays open for the life of the process.
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) {
    printf("Could not open config file: %s", path.c_str());
    return false;
  }
  DaemonConfig& config = ProcessConfig();
  ConfigReadReport report;
  ms32_ReadDaemonConfig(file, &config, &report);
  for (const std::string& message : report.messages) puts(message.c_str());
  if (config.Log_File.empty()) {
    printf("No log file entry found in config file -> send log msg to stdout\n");
  } else if (ms32_OpenLogFile(config.Log_File.c_str()) != kStatusOk) {
    printf("Could not open log file: %s\n", config.Log_File.c_str());
    return false;
  } else {
    // Only into the log file: standard output keeps the reader's own messages.
    for (const ConfigLineWarning& warning : CheckConfigLines(file, kConfigValueBuffer)) {
      if (warning.kind == ConfigLineWarning::Kind::kUnknownKey) {
        LogFormatted("%d: kmard: unknown key '%s' in line %d of %s ignored", getpid(), warning.key.c_str(),
                     warning.line, path.c_str());
      } else if (warning.kind == ConfigLineWarning::Kind::kPrefixKey) {
        LogFormatted("%d: kmard: unknown key in line %d of %s read as key '%s'", getpid(), warning.line, path.c_str(),
                     warning.key.c_str());
      }
    }
  }
  return true;
}

WatchdogSchedule g_watchdog;
BusContext* g_watchdogContext = nullptr;

// The daemon's heartbeat: triggers its watchdog when it is due within withinMs,
// from the main loop and from inside every wait that may last.
void FeedWatchdog(int64_t withinMs) {
  if (g_watchdogContext == nullptr || ProcessConfig().watchdog_interval <= 0) return;
  const int64_t now = MonotonicMs();
  if (g_watchdog.Due(now + withinMs)) {
    ms32_TriggerWatchdog(g_watchdogContext);
    g_watchdog.Triggered(now);
  }
}

// Ends the start-up when the bus or the daemon's name is not to be had, saying why.
[[noreturn]] void EndWithoutBus(BusContext* context, const std::string& reason) {
  fprintf(stderr, "kmard: %s\n", reason.c_str());
  LogFormatted("%d: kmard: %s", getpid(), reason.c_str());
  ms32_Shutdown(context, false);
}

[[noreturn]] void ServeBus(BusContext* context) {
  for (;;) {
    Heartbeat();
    if (TakeLogReopenRequest()) FollowLogRotation();
    // Messages already queued are taken without waiting, one per cycle.
    const bool queued = dbus_connection_get_dispatch_status(context->connection) == DBUS_DISPATCH_DATA_REMAINS;
    if (!dbus_connection_read_write(context->connection, queued ? 0 : kBusWaitMs)) {
      // The bus is gone: nothing more can arrive.
      ms32_Shutdown(context, true);
    }
    if (DBusMessage* raw = dbus_connection_pop_message(context->connection)) {
      MessagePtr message(raw);
      DispatchMessage(message.get(), context);
    }
    if (QuitRequested()) ms32_Shutdown(context, true);
  }
}

}  // namespace

int RunDaemon(const std::string& configPath) {
  if (!LoadConfiguration(configPath)) return EXIT_FAILURE;
  LogWorkingFolderConflicts(ProcessConfig());
  InstallSignalHandler();

  static BusContext context;
  context.name = "kmard";
  context.version = kDaemonVersion;
  context.info = "unknown";
  context.description = "system daemon providing datalogger functionality";

  std::string reason;
  if (ms32_DBusConnect(&context, &reason) != kStatusOk) EndWithoutBus(&context, reason);
  ms32_LogMsg(dbus_bus_get_unique_name(context.connection));
  DaemonConfig& config = ProcessConfig();
  // Clients answer HELLO by setting up their jobs again: the job processes of an
  // earlier daemon must be gone before it, or those calls would reach them.
  EndEarlierJobs(&context, config.DlcFolderTmp);
  if (ms32_SendHello(&context) != kStatusOk) ms32_Shutdown(&context, true);
  for (const char* rule : kMatchRules) {
    dbus_bus_add_match(context.connection, rule, nullptr);
    dbus_connection_flush(context.connection);
  }
  if (config.watchdog_interval > 0) {
    context.watchdogInterval = config.watchdog_interval;
    context.watchdogCommand = config.CMDOnWatchdog;
    // Without a registration nothing is triggered, here or in later job processes.
    if (int32_t status = ms32_RegisterWatchdog(&context); status != kStatusOk) {
      LogFormatted("%d: kmard: watchdog registration refused or unanswered (%d): no watchdog triggers", getpid(),
                   status);
      config.watchdog_interval = 0;
    }
  }
  g_watchdogContext = &context;
  SetHeartbeat(FeedWatchdog);
  ms32_LogMsg("kmard daemon started.");
  if (StaticJobsEnabled(config) && gs32_logger_start_static_logger_config(&context, config.DlcFolderStatic.c_str(),
                                                                          config.DlcFolderTmp.c_str()) != 0) {
    ms32_LogMsg("Static dataloggers are corrupted");
  }
  ServeBus(&context);
}

bool IsRunTimeFolder(const std::string& folder) {
  // Judged on the normalised path: "/tmp/../opt/x" is /opt/x.
  const std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
  const std::string normal = path.string();
  if ((normal.find("/var/") == std::string::npos && normal.find("/tmp/") == std::string::npos) ||
      normal.find(' ') != std::string::npos) {
    return false;
  }
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  // The system folders themselves are never the working folder of the jobs.
  for (const char* system : {"/", "/var", "/var/", "/tmp", "/tmp/"}) {
    if (normal == system) return false;
  }
  return true;
}

void ms32_Shutdown(BusContext* context, bool ownsBusName) {
  const std::string& folder = ProcessConfig().DlcFolderTmp;
  // Only run-time folders are removed; another instance may own a shared one.
  if (ownsBusName && IsRunTimeFolder(folder)) RemoveWorkingFolder(folder, ProcessConfig());
  // Sent whether or not a registration was made.
  ms32_CancelWatchdog(context);
  if (context->connection != nullptr && dbus_connection_get_is_connected(context->connection)) {
    ms32_SendGoodbye(context);
  }
  ms32_CloseLogFile();
  fflush(stdout);
  exit(0);
}

}  // namespace kmard
