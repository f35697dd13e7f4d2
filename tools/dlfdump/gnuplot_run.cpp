// gnuplot as a child program: the script on its standard input, the drawing
// on its standard output. Started with execvp, never through a shell; nothing
// of the command line reaches its script.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plot.h"

namespace kmard {

// The image is first written to a temporary file next to outPath. It is renamed over outPath only
// after gnuplot exits with 0 and has written something, so a failed run leaves any earlier image
// untouched. "-" sends the image straight to our standard output.
int32_t RunGnuplot(const std::string& script, const std::string& outPath, std::string& error) {
  const bool toStdout = outPath == "-";
  std::string temporary = outPath + ".XXXXXX";
  int out = STDOUT_FILENO;
  if (toStdout) {
    // The child writes to the same descriptor, so text still held in stdio must go out before the
    // image.
    fflush(stdout);
  } else {
    out = mkostemp(&temporary[0], O_CLOEXEC);
    if (out < 0) {
      error = "cannot create " + temporary + ": " + strerror(errno);
      return -1;
    }
    // mkostemp creates the file with mode 0600. umask can only be read by setting it, so it is put
    // back at once, and the file gets the mode a new file normally gets: umask 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(out, 0666 & ~mask);
  }
  auto discard = [&]() {
    if (!toStdout) {
      close(out);
      unlink(temporary.c_str());
    }
  };
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + strerror(errno);
    discard();
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // 126 is kept apart from 127, which execvp failing gives and which is reported as gnuplot not
    // being installed.
    if (dup2(input[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    char program[] = "gnuplot";
    char* const argv[] = {program, nullptr};
    execvp(program, argv);
    _exit(127);
  }
  close(input[0]);
  // Only the child keeps the image descriptor and the read end open, so a gnuplot that exits makes
  // write fail instead of blocking.
  if (!toStdout) close(out);
  bool written = pid > 0;
  for (size_t done = 0; written && done < script.size();) {
    const ssize_t n = write(input[1], script.data() + done, script.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      written = false;  // gnuplot went away; its status says why
    }
  }
  // Closing the pipe ends gnuplot's input. Without it, waitpid would wait forever.
  close(input[1]);
  int status = 0;
  if (pid < 0) {
    error = std::string("fork: ") + strerror(errno);
  } else if (waitpid(pid, &status, 0) != pid) {
    error = std::string("waitpid: ") + strerror(errno);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    error = "gnuplot could not be started (is gnuplot installed? Debian package gnuplot-nox)";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "gnuplot failed";
  } else if (toStdout) {
    return 0;
  } else {
    struct stat st;
    // An empty file counts as a failure even when gnuplot exited with 0.
    if (stat(temporary.c_str(), &st) == 0 && st.st_size > 0 && rename(temporary.c_str(), outPath.c_str()) == 0) {
      return 0;
    }
    error = "no image written to " + outPath;
  }
  if (!toStdout) unlink(temporary.c_str());
  return -1;
}

}  // namespace kmard
