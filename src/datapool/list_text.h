// Line and value reading shared by the passes over a list file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/file_io.h"

namespace kmard {

// Reads list file lines of any length, keeping the first 511 characters of each.
class ListLineReader {
 public:
  explicit ListLineReader(FILE* file) : file_(file) {}
  // Reads the lines of a whole file already in memory; text must outlive the reader.
  explicit ListLineReader(std::string_view text) : text_(text) {}
  // The next line without its line end; false at the end of the file.
  bool Next(std::string& line);

 private:
  FILE* file_ = nullptr;
  std::string_view text_;
};

// Signed decimal after optional blanks; reading stops at the first non-digit.
// False when there is no digit. Saturates at the 32-bit limits.
bool ReadListNumber(const char* text, int32_t* value);

// First white-space-delimited token of text, cut to capacity - 1 characters.
void ReadListToken(const char* text, char* value, size_t capacity);

// True when line begins with key.
inline bool StartsWith(const std::string& line, const char* key, size_t keyLength) {
  return line.compare(0, keyLength, key) == 0;
}

}  // namespace kmard
