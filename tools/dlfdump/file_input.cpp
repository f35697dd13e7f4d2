#include "file_input.h"

#include <fcntl.h>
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
constexpr long kPollNanoseconds = 100 * 1000 * 1000;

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
    const timespec pause = {0, kPollNanoseconds};
    nanosleep(&pause, nullptr);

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
