// The daemon's command line: kmard <config_file>.
#pragma once
#include <string>

namespace kmard {

constexpr const char* kDaemonVersion = "v2_03r4";

// ParseCommandLine's result when the daemon may start; any other is an exit status.
constexpr int kRunDaemon = -1;
// Exit status after the version or the usage was printed.
constexpr int kExitAfterPrinting = 1;

// Takes the configuration path out of the arguments. Returns kRunDaemon and sets
// path when the daemon may start; otherwise prints what the command line asks
// for (version, usage) and returns the exit status.
int ParseCommandLine(int argc, const char* const argv[], std::string& path);

}  // namespace kmard
