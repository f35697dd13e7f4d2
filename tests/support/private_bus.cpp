/*
 * Runs a private dbus-daemon as a child. The constructor fills the template configuration with the
 * socket path and the extra XML, forks and execs the daemon, and polls until the socket accepts a
 * connection or the child has died. The destructor ends the daemon with SIGTERM and reaps it.
 */
#include "support/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/process.h"
#include "testutil/text_edit.h"

namespace kmard::test {

namespace {

// Probes with a real connect and closes the connection at once.
bool Connectable(const std::string& socketPath) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

PrivateBus::PrivateBus(const std::string& extraConfig) {
  const std::string socketPath = dir_ / "bus";
  const std::string configPath = dir_ / "bus.conf";
  std::string config = ReadText(KMARD_TEST_DATA_DIR "/system-bus.conf.in");
  // @SOCKET@ and @EXTRA@ are replaced at every occurrence in the template.
  WriteText(configPath, ReplacedAll(ReplacedAll(config, "@SOCKET@", socketPath), "@EXTRA@", extraConfig));
  address_ = "unix:path=" + socketPath;
  pid_ = fork();
  if (pid_ == 0) {
    // The bus's own complaints (fd limits, unknown groups) go to a file beside it.
    const int log = open((dir_ / "bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If the log file cannot be opened, the child keeps its inherited standard error.
    if (log >= 0) dup2(log, 2);
    execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + configPath).c_str(), "--nofork", "--nopidfile",
           static_cast<char*>(nullptr));
    // Only reached when exec failed. _exit skips the atexit handlers and the stdio buffers the
    // child inherited from the parent.
    _exit(127);
  }
  const bool started = WaitFor([&] {
    // A child that exited is reaped here and pid_ becomes -1. That ends the poll early and makes
    // the destructor skip the kill.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;  // it gave up
    return pid_ < 0 || Connectable(socketPath);
  });
  // Both a timeout and an early exit of the daemon end in this exception.
  if (!started || pid_ < 0) throw std::runtime_error("private bus did not start");
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // The blocking waitpid reaps the daemon, so no zombie remains.
    waitpid(pid_, nullptr, 0);
  }
}

void PrivateBus::UseInThisProcess() const { setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1); }

}  // namespace kmard::test
