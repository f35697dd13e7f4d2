#include "logformat/dlf_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace kmard {

int32_t DlfStream::Open(const char* path, size_t capacity) {
  Close();
  if (path == nullptr || capacity == 0) {
    errno = EINVAL;
    return -1;
  }
  if (!buffer_ || capacity_ != capacity) {
    buffer_.reset(new (std::nothrow) uint8_t[capacity]);
    capacity_ = buffer_ ? capacity : 0;
    if (!buffer_) {
      errno = ENOMEM;
      return -1;
    }
  }
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  fd_ = fd;
  fileSize_ = static_cast<uint64_t>(st.st_size);
  used_ = 0;
  return 0;
}

int32_t DlfStream::WriteOut(const uint8_t* data, size_t length) {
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
        // Cut the partial record off again; if even that fails nothing more can be done.
        const int cut = ftruncate(fd_, static_cast<off_t>(fileSize_));
        (void)cut;
      }
      errno = saved;
      return -1;
    }
  }
  fileSize_ += length;
  return 0;
}

int32_t DlfStream::Append(const void* data, size_t length) {
  if (fd_ < 0) return -1;
  if (length > capacity_ - used_ && Flush() != 0) return -1;
  if (length > capacity_) return WriteOut(static_cast<const uint8_t*>(data), length);
  memcpy(buffer_.get() + used_, data, length);
  used_ += length;
  return 0;
}

int32_t DlfStream::Flush() {
  if (fd_ < 0) return -1;
  if (used_ == 0) return 0;
  const int32_t status = WriteOut(buffer_.get(), used_);
  used_ = 0;
  return status;
}

int32_t DlfStream::Close() {
  if (fd_ < 0) return -1;
  int32_t status = Flush();
  if (close(fd_) != 0) status = -1;
  fd_ = -1;
  fileSize_ = 0;
  return status;
}

}  // namespace kmard
