// The job's DLF stream: holds whole datasets and hands them to the kernel with
// write(2) on an O_APPEND descriptor, when asked to flush or when the next
// dataset no longer fits. A process killed at any moment therefore leaves only
// whole datasets in the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kmard {

class DlfStream {
 public:
  static constexpr size_t kDefaultCapacity = 64 * 1024;

  DlfStream() = default;
  ~DlfStream() { Close(); }
  DlfStream(const DlfStream&) = delete;
  DlfStream& operator=(const DlfStream&) = delete;

  // Opens path for appending, creating it when missing. Returns 0, or -1 (errno set).
  int32_t Open(const char* path, size_t capacity = kDefaultCapacity);
  bool IsOpen() const { return fd_ >= 0; }

  // File size plus the bytes held. Returns -1 when no file is open.
  int64_t Position() const { return fd_ >= 0 ? static_cast<int64_t>(fileSize_ + used_) : -1; }
  size_t Held() const { return used_; }

  // Takes one whole dataset. Returns 0, or -1 when no file is open or a write
  // failed; after a failed write the file is cut back to its last whole dataset
  // and the data held is dropped.
  int32_t Append(const void* data, size_t length);

  // Writes what is held. Returns 0 or -1 (as for Append).
  int32_t Flush();

  // Flushes and closes. Returns 0, or -1 when the flush or the close failed.
  int32_t Close();

 private:
  int32_t WriteOut(const uint8_t* data, size_t length);

  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  uint64_t fileSize_ = 0;  // as of the last open or write
};

}  // namespace kmard
