// A heap table that carries its own size: a loaded job's tables are allocated
// once, to the count their file gives, and cannot disagree with their count.
#pragma once
#include <cstdint>
#include <memory>
#include <new>

namespace kmard {

template <typename T>
class SizedTable {
 public:
  SizedTable() = default;

  // count value-initialised entries, replacing what the table held. Returns
  // false, leaving the table empty, when they cannot be allocated.
  bool Allocate(uint32_t count) {
    clear();
    if (count == 0) return true;
    if (count > SIZE_MAX / sizeof(T)) return false;
    entries_.reset(new (std::nothrow) T[count]());
    if (!entries_) return false;
    size_ = count;
    return true;
  }
  void clear() {
    entries_.reset();
    size_ = 0;
  }

  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return entries_.get(); }
  const T* data() const { return entries_.get(); }
  T& operator[](uint32_t i) { return entries_[i]; }
  const T& operator[](uint32_t i) const { return entries_[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

 private:
  std::unique_ptr<T[]> entries_;
  uint32_t size_ = 0;
};

}  // namespace kmard
