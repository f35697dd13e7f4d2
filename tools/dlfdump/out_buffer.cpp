/*
 * Holds the slow paths of OutBuffer: spilling what is held and writing to fd_ until every byte is
 * out.
 */
#include "out_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kmard {

// Larger than what is left: what is held first, then the text itself.
void OutBuffer::AppendLong(const char* text, size_t length) {
  if (!Flush()) return;
  // A text shorter than the buffer is kept for later; a longer one goes straight out.
  if (length < kCapacity) {
    memcpy(data_.get(), text, length);
    used_ = length;
    return;
  }
  WriteAll(text, length);
}

bool OutBuffer::Flush() {
  const size_t held = used_;
  // The buffer is emptied even when the write fails, so what it held is dropped.
  used_ = 0;
  return WriteAll(data_.get(), held);
}

bool OutBuffer::WriteAll(const char* data, size_t length) {
  if (error_ != 0) return false;
  while (length > 0) {
    const ssize_t n = write(fd_, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO is recorded, and every later write is
      // refused.
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kmard
