/*
 * Converts between the "dd.mm.yy HH:MM:SS:m" stamp text and seconds plus milliseconds, both
 * through the C library's local time zone: parsing checks fixed separator positions, reads each
 * field as digits and lets mktime build the seconds.
 */
#include "dlfread/dataset_time.h"

#include <cstdio>
#include <ctime>

namespace kmard {
namespace {

// On failure value may hold a partial number; callers then discard it.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool ParseTimestampText(std::string_view text, int64_t& seconds, int32_t& milliseconds) {
  // dd.mm.yy HH:MM:SS:m  (positions 0 to 17, then 1 to 3 digits)
  if (text.size() < 19 || text.size() > 21) return false;
  static constexpr size_t kSeparatorAt[] = {2, 5, 8, 11, 14, 17};
  static constexpr char kSeparator[] = ".. :::";
  for (size_t i = 0; i < 6; ++i) {
    if (text[kSeparatorAt[i]] != kSeparator[i]) return false;
  }
  struct tm local = {};
  int ms = 0;
  // The milliseconds field runs from position 18 to the end, so it has one to three digits.
  if (!Digits(text, 0, 2, local.tm_mday) || !Digits(text, 3, 2, local.tm_mon) || !Digits(text, 6, 2, local.tm_year) ||
      !Digits(text, 9, 2, local.tm_hour) || !Digits(text, 12, 2, local.tm_min) || !Digits(text, 15, 2, local.tm_sec) ||
      !Digits(text, 18, text.size() - 18, ms)) {
    return false;
  }
  // A lone "0" is allowed, but "05" is rejected.
  if (text.size() > 19 && text[18] == '0') return false;  // written without leading zeros
  local.tm_mon -= 1;
  // tm_year counts from 1900, so "24" becomes 124, the year 2024.
  local.tm_year += 100;
  // Lets mktime decide whether daylight saving applies.
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1)) return false;
  seconds = static_cast<int64_t>(t);
  milliseconds = ms;
  return true;
}

std::string LocalTimeText(int64_t seconds, int32_t milliseconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  char text[48];
  if (localtime_r(&t, &local) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    // Falls back to "@" and the raw seconds.
    snprintf(text, sizeof text, "@%lld", static_cast<long long>(seconds));
  }
  std::string result = text;
  if (milliseconds >= 0) {
    char fraction[8];
    // An input of 1234 prints ".234".
    snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(milliseconds % 1000));
    result += fraction;
  }
  return result;
}

}  // namespace kmard
