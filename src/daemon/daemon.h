// The daemon process from start-up to exit.
#pragma once
#include <string>

#include "bus/bus_context.h"

namespace kmard {

// Start-up with the configuration at path, then the main loop; never returns
// once the bus connection was attempted. Returns the exit status of an early end.
int RunDaemon(const std::string& configPath);

// True for a working folder that the shutdown removes: one below /var/ or /tmp/
// without a blank, but never /var or /tmp themselves.
bool IsRunTimeFolder(const std::string& folder);

// Removes the working DLC folder (when this daemon owns the bus name and the
// folder looks like run-time data), cancels the watchdog, says GOODBYE, closes
// the log and exits with status 0.
[[noreturn]] void ms32_Shutdown(BusContext* context, bool ownsBusName);

}  // namespace kmard
