/*
 * Handles the daemon's four signals through a signalfd instead of handlers: the constructor blocks
 * them and opens the descriptor, Take drains it into flags, and the destructor restores the
 * earlier mask.
 */
#include "daemon/signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace kmard {

SignalChannel::SignalChannel() {
  sigset_t taken;
  sigemptyset(&taken);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&taken, signal);
  // The signals are blocked before the descriptor exists, so none takes its default action in
  // between.
  sigprocmask(SIG_BLOCK, &taken, &previous_);
  // SIGCHLD keeps its default action: set to "ignore", the kernel would reap
  // the job processes unseen.
  std::signal(SIGCHLD, SIG_DFL);
  for (int ignored : {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ}) std::signal(ignored, SIG_IGN);
  fd_ = signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
}

SignalChannel::~SignalChannel() {
  if (fd_ >= 0) close(fd_);
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

SignalsTaken SignalChannel::Take() {
  SignalsTaken taken;
  signalfd_siginfo info;
  // The nonblocking read ends the loop once nothing is pending, and repeats of one signal fold
  // into a single flag.
  while (fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGHUP) {
      taken.reopen = true;
    } else if (info.ssi_signo == SIGCHLD) {
      taken.child = true;
    } else {
      taken.quit = true;
    }
  }
  return taken;
}

}  // namespace kmard
