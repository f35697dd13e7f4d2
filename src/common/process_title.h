// The name a process shows in ps and /proc: a job process is told from the
// daemon and from the other jobs by "kmard: job <name>".
#pragma once
#include <cstddef>
#include <string>

namespace kmard {

class ProcessTitle {
 public:
  // Nothing remembered: Set names the process only (/proc/PID/comm).
  ProcessTitle() = default;
  // Remembers where the command line lies in memory; main makes it from its own
  // arguments before anything else reads them.
  ProcessTitle(int argc, char** argv);

  // Sets the process name (/proc/PID/comm, cut to 15 bytes) and, when the
  // command line was remembered, writes title over it for ps and
  // /proc/PID/cmdline. The environment is moved out of the way first, so the
  // title may take its room too; argv must not be read afterwards.
  void Set(const std::string& title);

 private:
  char* area_ = nullptr;   // first byte of argv[0]
  size_t areaLength_ = 0;  // argv strings, then the environment strings right behind them
};

}  // namespace kmard
