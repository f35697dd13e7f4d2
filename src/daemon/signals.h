// The daemon's signals, taken in its one wait. SIGINT and SIGTERM ask for the
// shutdown, SIGHUP for a reopen of the diagnostic log (after a rotation),
// SIGCHLD says that a job process ended. These four stay blocked and are read
// from a signal descriptor, so none of them interrupts a call or is lost
// between a check and the wait. SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE and SIGXFSZ
// are ignored: none of them may end the daemon without its shutdown, and a
// failing write then returns an error instead.
#pragma once
#include <signal.h>

namespace kmard {

// What arrived since the last Take.
struct SignalsTaken {
  bool quit = false;    // SIGINT or SIGTERM
  bool reopen = false;  // SIGHUP
  bool child = false;   // SIGCHLD
};

class SignalChannel {
 public:
  // Blocks the four signals, ignores the others and opens the descriptor.
  SignalChannel();
  // Closes the descriptor and restores the mask the process had.
  ~SignalChannel();
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;

  // The descriptor to wait on (readable while a signal is pending), or -1.
  int fd() const { return fd_; }
  // Reads every pending signal without waiting.
  SignalsTaken Take();
  // The mask the process had before: a job process starts from it.
  const sigset_t& previousMask() const { return previous_; }

 private:
  int fd_ = -1;
  sigset_t previous_;
};

}  // namespace kmard
