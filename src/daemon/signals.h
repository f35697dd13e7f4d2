// SIGINT and SIGTERM ask the daemon to shut down; SIGHUP asks it to reopen its
// diagnostic log (after a rotation); SIGCHLD is caught so that ended job
// processes wait to be collected by the job stop. SIGUSR1, SIGUSR2, SIGALRM,
// SIGPIPE and SIGXFSZ are ignored: none of them may end the daemon without its
// shutdown, and a failing write then returns an error instead.
#pragma once

namespace kmard {

void ms32_SignalHandler(int signal);
void InstallSignalHandler();
bool QuitRequested();
// True once per SIGHUP received since the last call.
bool TakeLogReopenRequest();

}  // namespace kmard
