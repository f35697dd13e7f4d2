/*
 * Splits list file text, read from a stream or from memory, into lines, and reads signed numbers
 * and tokens out of them.
 */
#include "datapool/list_text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace kmard {
namespace {
constexpr size_t kMaxLineLength = 511;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

bool ListLineReader::Next(std::string& line) {
  line.clear();
  if (file_ == nullptr) {
    if (text_.empty()) return false;
    const size_t end = text_.find('\n');
    const size_t length = end == std::string_view::npos ? text_.size() : end;
    // A line longer than 511 characters is cut here, yet the view still skips past the whole line
    // and its line end.
    line.assign(text_.data(), std::min(length, kMaxLineLength));
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    return true;
  }
  int c;
  // Set by any character read, so a last line without a line end is still returned, and an
  // immediate EOF gives false.
  bool any = false;
  while ((c = getc(file_)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxLineLength) line.push_back(static_cast<char>(c));
  }
  return any;
}

bool ReadListNumber(const char* text, int32_t* value) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (!isdigit(static_cast<unsigned char>(*text))) return false;
  long long v = 0;
  for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
    // Digits past INT_MAX are still consumed but no longer added, so v cannot overflow; the clamp
    // below then gives INT_MAX or INT_MIN, e.g. for 99999999999.
    if (v <= INT_MAX) v = v * 10 + (*text - '0');
  }
  if (negative) v = -v;
  *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int32_t>(v);
  return true;
}

void ReadListToken(const char* text, char* value, size_t capacity) {
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  size_t length = 0;
  while (text[length] != '\0' && !isspace(static_cast<unsigned char>(text[length]))) ++length;
  if (length > capacity - 1) length = capacity - 1;
  memcpy(value, text, length);
  value[length] = '\0';
}

}  // namespace kmard
