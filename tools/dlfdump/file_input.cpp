#include "file_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace kmard {
namespace {

constexpr size_t kChunk = 256 * 1024;
// Without a watch of the file it is looked at this often; with one, at least this often.
constexpr int kPollMilliseconds = 100;
constexpr int kWatchedMilliseconds = 1000;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != STDIN_FILENO) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenInput(const std::string& path) {
  if (path == "-") return STDIN_FILENO;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

// Feeds what can be read now. Returns 0 at the end of what there is, -1 on error.
int ReadAvailable(int fd, DlfDecoder& decoder, const Dump& dump, std::vector<char>& chunk) {
  while (!dump.Enough()) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      decoder.Feed(std::string_view(chunk.data(), static_cast<size_t>(n)));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return 0;
}

// Waits until the file changes or a file appears in its folder (inotify), at
// most a short while; without inotify, a short while.
class ChangeWait {
 public:
  explicit ChangeWait(const std::string& path) : path_(path), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) return;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // A new file under the name: created there, or moved there.
    if (inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    WatchFile();
  }
  ~ChangeWait() {
    if (fd_ >= 0) close(fd_);
  }
  ChangeWait(const ChangeWait&) = delete;
  ChangeWait& operator=(const ChangeWait&) = delete;

  // The file now under the name (after it was replaced).
  void WatchFile() {
    if (fd_ < 0) return;
    if (file_ >= 0) inotify_rm_watch(fd_, file_);
    file_ = inotify_add_watch(fd_, path_.c_str(), IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
  }

  void Wait() {
    if (fd_ < 0) {
      const timespec pause = {0, kPollMilliseconds * 1000L * 1000L};
      nanosleep(&pause, nullptr);
      return;
    }
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, file_ >= 0 ? kWatchedMilliseconds : kPollMilliseconds) > 0) {
      char events[4096];
      while (read(fd_, events, sizeof events) > 0) {
      }
    }
  }

 private:
  std::string path_;
  int fd_;
  int file_ = -1;  // watch of the file itself
};

}  // namespace

int DumpFile(const std::string& path, Dump& dump) {
  Fd fd(OpenInput(path));
  if (fd.get() < 0) return -1;
  dump.SetFile(path == "-" ? "standard input" : path);
  std::vector<char> chunk(kChunk);
  DlfDecoder decoder(dump);
  if (ReadAvailable(fd.get(), decoder, dump, chunk) != 0) return -1;
  if (!dump.Enough()) decoder.Finish();
  return 0;
}

int FollowFile(const std::string& path, Dump& dump) {
  Fd fd(OpenInput(path));
  if (fd.get() < 0) return -1;
  dump.SetFile(path == "-" ? "standard input" : path);
  struct stat current;
  if (fstat(fd.get(), &current) != 0) return -1;
  // A pipe ends for good: nothing to wait for after its end.
  const bool waitable = S_ISREG(current.st_mode);
  std::vector<char> chunk(kChunk);
  auto decoder = std::make_unique<DlfDecoder>(dump);
  ChangeWait changes(path);
  while (true) {
    if (fd.get() >= 0 && ReadAvailable(fd.get(), *decoder, dump, chunk) != 0) return -1;
    if (dump.Enough()) return 0;
    if (!waitable) {
      decoder->Finish();
      dump.CatchUp();
      return 0;
    }
    decoder->DecodeWholeTail();
    dump.CatchUp();
    dump.Flush();
    changes.Wait();

    struct stat now;
    if (path != "-" && stat(path.c_str(), &now) == 0 &&
        (fd.get() < 0 || now.st_ino != current.st_ino || now.st_dev != current.st_dev)) {
      // A new file under the name (a fetch moved the old one away, or it was
      // deleted and the job began anew): the rest of the old one, then the new one.
      if (fd.get() >= 0) {
        if (ReadAvailable(fd.get(), *decoder, dump, chunk) != 0) return -1;
        decoder->Finish();
      }
      fd.Reset(OpenInput(path));
      if (fd.get() < 0 || fstat(fd.get(), &current) != 0) {
        fd.Reset();
        continue;
      }
      changes.WatchFile();
      fprintf(stderr, "dlfdump: %s: a new file, read from its start\n", path.c_str());
      decoder = std::make_unique<DlfDecoder>(dump);
      continue;
    }
    struct stat st;
    if (fd.get() >= 0 && fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) < decoder->Fed()) {
      decoder->Finish();
      fprintf(stderr, "dlfdump: %s: cut back to %lld bytes, read from its start\n", path.c_str(),
              static_cast<long long>(st.st_size));
      if (lseek(fd.get(), 0, SEEK_SET) != 0) return -1;
      decoder = std::make_unique<DlfDecoder>(dump);
    }
  }
}

}  // namespace kmard
