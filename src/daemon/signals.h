// SIGINT and SIGTERM ask the daemon to shut down; SIGCHLD is caught so that ended
// job processes wait to be collected by the job stop.
#pragma once

namespace kmard {

void ms32_SignalHandler(int signal);
void InstallSignalHandler();
bool QuitRequested();

}  // namespace kmard
