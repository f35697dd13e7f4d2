/*
 * Starts and tracks a test's child processes, and decides how the programs under test are found,
 * emulated and timed. Process forks once in its constructor. It sends the child's output to
 * per-process files under /tmp and puts the emulator words before our own programs. Running reaps
 * the child without blocking and caches its status, which Wait and the destructor rely on.
 * ProgramEmulator, ProgramsSwapBytes and TimeFactor compute their values once. WaitFor scales
 * every timeout by TimeFactor.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "testutil/temp_dir.h"

namespace kmard::test {

namespace {
std::string Environment(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// This is a plain prefix test on ProgramDir() plus a slash. A path written any other way, for
// example a relative one, runs without the emulator.
bool IsOurProgram(const std::string& path) {
  const std::string dir = ProgramDir() + "/";
  return path.compare(0, dir.size(), dir) == 0;
}

std::string OutputPath(const char* kind) {
  // The pid and the counter make each name distinct. In process 42, the first call gives
  // /tmp/kmard_test_42-0.out and the second gives /tmp/kmard_test_42-1.err.
  static int counter = 0;
  return "/tmp/kmard_test_" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "." + kind;
}
}  // namespace

std::string ProgramDir() {
  const std::string dir = Environment("KMARD_PROGRAM_DIR");
  // An empty KMARD_PROGRAM_DIR counts as unset, so the build's folder is used.
  return dir.empty() ? KMARD_TEST_PROGRAM_DIR : dir;
}

std::string HostProgramDir() { return KMARD_BINARY_DIR "/bin"; }

std::string ProgramPath(const std::string& program) { return ProgramDir() + "/" + program; }

const std::vector<std::string>& ProgramEmulator() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> all;
    const char* set = getenv("KMARD_PROGRAM_EMULATOR");
    // The text is split on whitespace. A variable that is set but empty yields no words, so
    // programs run natively even when the build names an emulator.
    std::istringstream in(set ? set : KMARD_TEST_EMULATOR);
    for (std::string word; in >> word;) all.push_back(word);
    return all;
  }();
  return words;
}

bool ProgramsSwapBytes() {
  static const bool swap = [] {
    // The ELF identification's data byte: 1 little-endian, 2 big-endian.
    char ident[6] = {};
    const int fd = open(ProgramPath("kmard").c_str(), O_RDONLY | O_CLOEXEC);
    // A missing or short kmard file makes read false, which means no swap.
    const bool read = fd >= 0 && ::read(fd, ident, sizeof ident) == static_cast<ssize_t>(sizeof ident);
    if (fd >= 0) close(fd);
    // ours uses the same 1 and 2 as the ELF byte, so the two compare directly. A big-endian
    // program read on a little-endian host gives 2 != 1, so the result is true.
    const char ours = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 2 : 1;
    return read && ident[5] != ours;
  }();
  return swap;
}

// Emulated programs start and run several times slower; one factor keeps every
// deadline in proportion.
int TimeFactor() {
  static const int factor = [] {
    // atoi gives 0 for an unset, empty or non-numeric variable, and negative values are ignored as
    // well. Only a positive value overrides the default, which is 1 natively and 4 under an
    // emulator.
    const int set = atoi(Environment("KMARD_TIME_FACTOR").c_str());
    if (set > 0) return set;
    return ProgramEmulator().empty() ? 1 : 4;
  }();
  return factor;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds duration) { return duration * TimeFactor(); }

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
    : outPath_(OutputPath("out")), errPath_(OutputPath("err")) {
  std::vector<std::string> command;
  // Only the first argument is tested, so the emulator goes before our program only when it is the
  // command itself.
  if (!argv.empty() && IsOurProgram(argv[0])) command = ProgramEmulator();
  command.insert(command.end(), argv.begin(), argv.end());
  // Flushing every stdio stream before fork keeps buffered output from being written twice, once
  // by each copy.
  fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // The files are opened and truncated in the child. Stdout and Stderr read them back by path
    // during or after the run.
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // The variables are set on top of the inherited environment, and env wins on equal names.
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH for a bare command name such as an emulator's. An exec failure shows as
    // exit status 127.
    execvp(args[0], args.data());
    _exit(127);
  }
}

// The SIGKILL and Wait reap the child, so no zombie is left. The output files are removed in every
// case, so Stdout and Stderr must be read before the Process is destroyed.
Process::~Process() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

void Process::Signal(int signal) const { kill(pid_, signal); }

bool Process::Running() {
  // Once status_ is set, the child has been reaped, so waitpid is never repeated on a pid that may
  // have been reused.
  if (pid_ <= 0 || status_ != -1) return false;
  int raw;
  pid_t r = waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    // A child killed by a signal gives 128 plus the signal number, so SIGKILL (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
  }
  // r is -1 when waitpid fails, and that also counts as not running, with status_ left at -1.
  return r == 0;
}

int Process::Wait(std::chrono::milliseconds timeout) {
  // The WaitFor result is not used; status_ stays -1 when the child still runs at the deadline,
  // which the caller sees as a timeout.
  WaitFor([this] { return !Running(); }, timeout);
  return status_;
}

std::string Process::Stdout() const { return ReadText(outPath_); }
std::string Process::Stderr() const { return ReadText(errPath_); }

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  while (!condition()) {
    // The condition is checked once more at the deadline, so a condition that became true during
    // the last sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kmard::test
