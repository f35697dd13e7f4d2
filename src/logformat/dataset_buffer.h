// Assembly of one dataset or record in memory before its single write. Holds at
// most 65535 bytes; beyond that it only counts, so the writer can refuse the
// dataset as too large instead of writing a cut one.
#pragma once
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kmard {

class DatasetBuffer {
 public:
  static constexpr size_t kMaxLength = 65535;

  void Clear() { length_ = 0; }
  size_t Length() const { return length_; }
  bool TooLarge() const { return length_ > kMaxLength; }
  const uint8_t* Data() const { return data_; }
  uint8_t* Data() { return data_; }

  void Put(const void* bytes, size_t count) {
    if (length_ + count <= kMaxLength) memcpy(data_ + length_, bytes, count);
    length_ += count;
  }
  void Put(char c) {
    if (length_ < kMaxLength) data_[length_] = static_cast<uint8_t>(c);
    ++length_;
  }
  template <size_t N>
  void PutText(const char (&text)[N]) {
    Put(text, N - 1);
  }
  void PutText(std::string_view text) { Put(text.data(), text.size()); }
  void PutByte(uint8_t b) { Put(static_cast<char>(b)); }
  void PutLe16(uint16_t v) {
    PutByte(static_cast<uint8_t>(v));
    PutByte(static_cast<uint8_t>(v >> 8));
  }
  void PutLe32(uint32_t v) {
    PutByte(static_cast<uint8_t>(v));
    PutByte(static_cast<uint8_t>(v >> 8));
    PutByte(static_cast<uint8_t>(v >> 16));
    PutByte(static_cast<uint8_t>(v >> 24));
  }

  // Writes the text of a value through format(first, last) -> end, directly in
  // place when it fits, else through a scratch that only counts.
  template <typename Format>
  void PutFormatted(size_t maxLength, Format format) {
    if (length_ + maxLength <= kMaxLength) {
      char* first = reinterpret_cast<char*>(data_ + length_);
      length_ += static_cast<size_t>(format(first, first + maxLength) - first);
    } else {
      char scratch[64];
      Put(scratch, static_cast<size_t>(format(scratch, scratch + sizeof scratch) - scratch));
    }
  }

  // "%u", "%d" and lower-case "%02x" forms.
  void PutUnsigned(uint32_t v) {
    PutFormatted(10, [v](char* f, char* l) { return std::to_chars(f, l, v).ptr; });
  }
  void PutSigned(int32_t v) {
    PutFormatted(11, [v](char* f, char* l) { return std::to_chars(f, l, v).ptr; });
  }
  void PutHex2(uint32_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (v < 256) {
      Put(kDigits[v >> 4]);
      Put(kDigits[v & 15]);
      return;
    }
    PutFormatted(8, [v](char* f, char* l) { return std::to_chars(f, l, v, 16).ptr; });
  }
  // "%f": six decimals, the exact decimal rounding of the value as printf does it.
  void PutFixed6(float v) {
    PutFormatted(64, [v](char* f, char* l) {
      return std::to_chars(f, l, static_cast<double>(v), std::chars_format::fixed, 6).ptr;
    });
  }

 private:
  size_t length_ = 0;
  uint8_t data_[kMaxLength];
};

}  // namespace kmard
