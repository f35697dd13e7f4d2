// Where the daemon works: its configuration file, its working folder (job
// files) and its log folder. The running daemon is asked first (its properties
// ConfigFile and WorkingFolder), so every command is right on a daemon started
// with any configuration; without one on the bus, --config or the default
// configuration file is read.
#pragma once
#include <chrono>
#include <string>

#include "kmardctl/command_line.h"

namespace kmard::ctl {

struct DaemonPlace {
  std::string configPath;     // the configuration that was used
  std::string workingFolder;  // DlcFolderTmp; empty when unknown (error says why)
  std::string dlfFolder;      // DlfFolder, without a trailing '/'
  std::string dlfSetting;     // DlfFolder as the daemon builds its paths from it
  bool fromDaemon = false;    // the running daemon named them
  std::string error;
};

// givenConfig: --config, or empty. timeout bounds the question to the daemon.
// The answer is kept for the rest of the process (one command line).
const DaemonPlace& FindDaemonPlace(const std::string& givenConfig, std::chrono::milliseconds timeout);

// Without asking the bus: what the configuration file at configPath says.
DaemonPlace PlaceFromConfig(const std::string& configPath);

// The place for a command line (its --config and --timeout).
const DaemonPlace& PlaceOf(const Arguments& args);
// Its working folder; false with the reason when it is unknown.
bool WorkingFolder(const Arguments& args, std::string& folder, std::string& error);

}  // namespace kmard::ctl
