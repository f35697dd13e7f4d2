#include "logformat/dlf_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "common/file_io.h"

namespace kmard {
namespace {

int64_t WallClockMs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool DlfStream::Open(const char* path, size_t capacity) {
  Close();
  if (path == nullptr || capacity == 0) {
    errno = EINVAL;
    return false;
  }
  path_ = path;
  if (!buffer_ || capacity_ != capacity) {
    buffer_.reset(new (std::nothrow) uint8_t[capacity]);
    capacity_ = buffer_ ? capacity : 0;
    if (!buffer_) {
      trouble_.Failed(path_, "open", ENOMEM);
      errno = ENOMEM;
      return false;
    }
  }
  // Never through a link or a hard link planted at the file's name (a character
  // device, which only root can make, may stand for the file).
  const int fd = OpenFileNoFollow(path, O_WRONLY | O_APPEND | O_CREAT, 0666, true);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int saved = errno;
    if (fd >= 0) close(fd);
    trouble_.Failed(path_, "open", saved);
    errno = saved;
    return false;
  }
  fd_ = fd;
  fileSize_ = static_cast<uint64_t>(st.st_size);
  used_ = 0;
  heldDatasets_ = heldFull_ = 0;
  if (durable_) {
    SyncData();
    SyncFolder();
  }
  return true;
}

bool DlfStream::SyncData() {
  while (fdatasync(fd_) != 0) {
    if (errno == EINTR) continue;
    trouble_.Failed(path_, "fdatasync", errno);
    return false;
  }
  return true;
}

// A file just created survives a power cut only once its folder's entry is on the device too.
void DlfStream::SyncFolder() {
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) trouble_.Failed(folder, "folder fsync", errno);
  if (fd >= 0) close(fd);
}

void DlfStream::Written(uint64_t datasets, uint64_t full, int64_t newestMs, bool worked) {
  stats_.written += datasets;
  stats_.fullWritten += full;
  if (datasets > 0) stats_.lastWrittenMs = newestMs;
  if (worked) trouble_.Worked(path_);
}

bool DlfStream::WriteOut(const uint8_t* data, size_t length, const char* operation) {
  // Start from the size the file really has, so that a failed write can be cut
  // back to exactly that.
  struct stat st;
  if (fstat(fd_, &st) == 0) fileSize_ = static_cast<uint64_t>(st.st_size);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd_, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      const int saved = n < 0 ? errno : ENOSPC;
      if (done > 0) {
        // Cut the partial dataset off again; if even that fails nothing more can be done.
        const int cut = ftruncate(fd_, static_cast<off_t>(fileSize_));
        (void)cut;
      }
      trouble_.Failed(path_, operation, saved);
      errno = saved;
      return false;
    }
  }
  fileSize_ += length;
  return true;
}

bool DlfStream::Append(const void* data, size_t length, bool full) {
  if (fd_ < 0) return false;
  if (length > capacity_ - used_ && !Flush()) {
    ++stats_.lost;
    return false;
  }
  if (length > capacity_) {
    const int64_t now = WallClockMs();
    if (!WriteOut(static_cast<const uint8_t*>(data), length, "write")) {
      ++stats_.lost;
      return false;
    }
    Written(1, full ? 1 : 0, now);
    return true;
  }
  memcpy(buffer_.get() + used_, data, length);
  used_ += length;
  ++heldDatasets_;
  if (full) ++heldFull_;
  heldNewestMs_ = WallClockMs();
  return true;
}

bool DlfStream::Flush() {
  if (fd_ < 0) return false;
  if (used_ == 0) return true;
  const bool ok = WriteOut(buffer_.get(), used_, "write");
  if (ok) {
    // The datasets are in the file whether or not the device has them yet.
    const bool synced = !durable_ || SyncData();
    Written(heldDatasets_, heldFull_, heldNewestMs_, synced);
  } else {
    stats_.lost += heldDatasets_;
  }
  used_ = 0;
  heldDatasets_ = heldFull_ = 0;
  return ok;
}

bool DlfStream::Close() {
  if (fd_ < 0) return false;
  bool ok = Flush();
  if (close(fd_) != 0) {
    trouble_.Failed(path_, "close", errno);
    ok = false;
  }
  fd_ = -1;
  fileSize_ = 0;
  return ok;
}

}  // namespace kmard
