// The name a process shows in ps and /proc: a job process is told from the
// daemon and from the other jobs by "kmard: job <name>".
#pragma once
#include <string>

namespace kmard {

// Remembers where the command line lies in memory; main calls it with its own
// arguments before anything else reads them.
void RememberCommandLine(int argc, char** argv);

// Sets the process name (/proc/PID/comm, cut to 15 bytes) and, when the
// command line was remembered, writes title over it for ps and
// /proc/PID/cmdline. The environment is moved out of the way first, so the
// title may take its room too; argv must not be read afterwards.
void SetProcessTitle(const std::string& title);

}  // namespace kmard
