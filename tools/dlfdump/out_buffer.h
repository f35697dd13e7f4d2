// Standard output in large pieces: what a dump prints is gathered here and
// handed to the kernel with write(2) when the buffer is full (on a terminal at
// each line end), without stdio's locking and copying per call.
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace kmard {

class OutBuffer {
 public:
  static constexpr size_t kCapacity = 128 * 1024;

  OutBuffer(int fd, bool lineBuffered)
      : fd_(fd), lineBuffered_(lineBuffered), data_(std::make_unique<char[]>(kCapacity)) {}
  ~OutBuffer() { Flush(); }
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  // Room for n more bytes (n at most kCapacity): where they go. Advance(end)
  // then takes what was written up to end.
  char* Room(size_t n) {
    if (kCapacity - used_ < n) Flush();
    return data_.get() + used_;
  }
  void Advance(char* end) { used_ = static_cast<size_t>(end - data_.get()); }

  void Put(char c) {
    if (used_ == kCapacity) Flush();
    data_[used_++] = c;
  }
  void append(const char* text, size_t length) {
    if (length > kCapacity - used_) return AppendLong(text, length);
    memcpy(data_.get() + used_, text, length);
    used_ += length;
  }
  void Append(std::string_view text) { append(text.data(), text.size()); }
  // A line is complete: on a terminal it is shown now.
  void LineEnd() {
    Put('\n');
    if (lineBuffered_) Flush();
  }

  // Writes what is held. False once a write has failed (what follows is
  // dropped); error() is then its errno.
  bool Flush();
  int error() const { return error_; }

 private:
  void AppendLong(const char* text, size_t length);
  bool WriteAll(const char* data, size_t length);

  const int fd_;
  const bool lineBuffered_;
  std::unique_ptr<char[]> data_;
  size_t used_ = 0;
  int error_ = 0;
};

}  // namespace kmard
