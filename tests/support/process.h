// A child process of a test: started with arguments and extra environment,
// its standard output and error captured in files, ended by pid at scope end.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kmard::test {

// The programs under test (kmard, its tools, the stand-ins) and how they are run.
// By default they are this build's bin/ programs, run directly. The cache variables
// KMARD_TEST_PROGRAM_DIR and KMARD_TEST_EMULATOR of the build, or at run time the
// environment variables of the same meaning, run another build's programs instead,
// e.g. the target's under qemu-user:
//   KMARD_PROGRAM_DIR=<folder>        where the programs are
//   KMARD_PROGRAM_EMULATOR=<command>  words put before every program (qemu-ppc)
// Every start of a program of ours goes through Process with ProgramPath(name) as
// its first argument; Process puts the emulator before it. Other programs (the
// private dbus-daemon, host tools) always run directly.
std::string ProgramPath(const std::string& program);
// The folder ProgramPath looks in.
std::string ProgramDir();
// The folder of the programs this build made for the machine the tests run on;
// the same as ProgramDir() unless another build's programs are under test.
std::string HostProgramDir();
// The emulator's words; empty when the programs run natively.
const std::vector<std::string>& ProgramEmulator();
// Whether the programs store numbers in the other byte order than the tests (the
// target's programs under an emulator): what they put in shared memory is then
// seen swapped by a test's own reader, which never happens on one machine.
bool ProgramsSwapBytes();
// The factor for every deadline a test waits with (1 natively, larger under an
// emulator, or KMARD_TIME_FACTOR when set: a whole emulated machine);
// WaitFor and Process::Wait apply it themselves.
int TimeFactor();
// Scales a duration a test derives a bound from by TimeFactor().
std::chrono::milliseconds Scaled(std::chrono::milliseconds duration);

class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  // Waits for the exit; returns the exit status, 128 + signal when killed, -1 on timeout.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool Running();
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string outPath_;
  std::string errPath_;
};

// Polls condition until it holds or timeout (times TimeFactor()) passes; returns
// its last result.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kmard::test
