/*
 * Converts between milliseconds since 1970 and text in both directions. IsoTime formats a single
 * stamp. IsoTimes caches the date, time and zone text of the last second, so stamps within that
 * second only add their milliseconds. ParseUserTime tries the relative forms first (words, a time
 * of today, signed spans), then "@seconds", then ISO 8601, then the log timestamp form through
 * ParseTimestampText. Local conversions go through localtime_r and mktime with tm_isdst = -1, so
 * the TZ rules decide daylight saving time.
 */
#include "time_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "dlfread/dataset_time.h"

namespace kmard {
namespace {

// Writes the lowest digits decimal digits of value, zero-padded, and drops higher digits: value 7
// with digits 2 gives "07". The buffer limits digits to 8.
void PutDigits(std::string& out, long value, int digits) {
  char text[8];
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(text, static_cast<size_t>(digits));
}

// Reads exactly count digits starting at at. It fails if the text is too short or holds any
// non-digit, and value may be partly written on failure.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so February and its leap day fall at the end of the shifted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1. For m = 3, d = 1 this gives (0 + 2) / 5 = 0. January
  // maps to 10, giving (1530 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 Gregorian years has 146097 days. Subtracting 719468 moves the origin from
  // 0000-03-01 to 1970-01-01. Check with 1970-01-01: y = 1969, era = 4, yoe = 369, doe = 134685 +
  // 92 - 3 + 306 = 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool ParseIso(std::string_view text, int64_t& milliseconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  // The size check comes before the reads at indexes 4 and 7, which Digits does not guard.
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) || text[7] != '-' ||
      !Digits(text, 8, 2, day) || month < 1 || month > 12 || day < 1 || day > 31) {
    return false;
  }
  size_t p = 10;
  if (p < text.size() && (text[p] == 'T' || text[p] == ' ')) {
    // Digits guards only up to index p + 3, so the size check must come before reading text[p +
    // 3].
    if (!Digits(text, p + 1, 2, hour) || text.size() < p + 6 || text[p + 3] != ':' || !Digits(text, p + 4, 2, minute)) {
      return false;
    }
    p += 6;
    if (p < text.size() && text[p] == ':') {
      if (!Digits(text, p + 1, 2, second)) return false;
      p += 3;
      // Fraction digits beyond three are dropped and shorter fractions are padded, so ".5" becomes
      // 500 ms and ".2509" becomes 250 ms.
      if (p < text.size() && (text[p] == '.' || text[p] == ',')) {
        size_t digits = 0;
        ++p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
          if (digits < 3) ms = ms * 10 + (text[p] - '0');
          ++digits;
          ++p;
        }
        if (digits == 0) return false;
        for (; digits < 3; ++digits) ms *= 10;
      }
    }
  }
  if (hour > 24 || minute > 59 || second > 60) return false;
  const std::string_view zone = text.substr(p);
  // With no zone suffix the time is local. mktime with tm_isdst = -1 works out the UTC offset for
  // that date.
  if (zone.empty()) {
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const time_t t = mktime(&local);
    if (t == static_cast<time_t>(-1)) return false;
    milliseconds = static_cast<int64_t>(t) * 1000 + ms;
    return true;
  }
  // Accepted zones are "Z", "+HH", "+HH:MM" and "+HHMM". The offset is in seconds east of UTC and
  // is subtracted, so 13:05:40+01:00 becomes 12:05:40 UTC.
  int offset = 0;
  if (zone != "Z") {
    int zh = 0, zm = 0;
    const bool colon = zone.size() == 6 && zone[3] == ':';
    if ((zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, zh) ||
        !(zone.size() == 3 || (colon && Digits(zone, 4, 2, zm)) || (zone.size() == 5 && Digits(zone, 3, 2, zm)))) {
      return false;
    }
    offset = (zh * 60 + zm) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  // Computed from the calendar alone, so TZ does not matter here.
  const int64_t seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                          hour * 3600 + minute * 60 + second - offset;
  milliseconds = seconds * 1000 + ms;
  return true;
}

// Local midnight "days" days after the day of now.
bool LocalMidnight(int64_t now, int days, int64_t& milliseconds) {
  // Division truncates toward zero. The milliseconds of now are irrelevant, since the time of day
  // is reset to midnight below.
  const time_t t = static_cast<time_t>(now / 1000);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return false;
  // tm_mday may leave its month's range, for example 31 + 1. mktime normalizes it into the next
  // month.
  local.tm_mday += days;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  // Lets mktime choose the offset in force at that midnight, not the one in force at now.
  local.tm_isdst = -1;
  const time_t midnight = mktime(&local);
  if (midnight == static_cast<time_t>(-1)) return false;
  milliseconds = static_cast<int64_t>(midnight) * 1000;
  return true;
}

// "HH:MM" or "HH:MM:SS[.fff]": that time of today, local.
bool ParseTimeOfDay(std::string_view text, int64_t now, int64_t& milliseconds) {
  int hour = 0, minute = 0, second = 0;
  // Requires exactly "HH:MM" at the start, with two digits each.
  if (text.size() < 5 || text[2] != ':' || !Digits(text, 0, 2, hour) || !Digits(text, 3, 2, minute)) return false;
  size_t p = 5;
  double fraction = 0;
  if (p < text.size()) {
    if (text[p] != ':' || !Digits(text, p + 1, 2, second)) return false;
    p += 3;
    if (p < text.size()) {
      // A trailing dot with no digits is rejected.
      if (text[p] != '.' || p + 1 == text.size()) return false;
      const auto r = std::from_chars(text.data() + p + 1, text.data() + text.size(), fraction);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
      // Divides the parsed digits back by ten per digit: ".5" gives 5 / 10 = 0.5, which adds 500
      // ms after rounding below.
      for (size_t digits = text.size() - p - 1; digits > 0; --digits) fraction /= 10;
    }
  }
  // Unlike ParseIso, hour 24 is refused here.
  if (hour > 23 || minute > 59 || second > 60) return false;
  const time_t t = static_cast<time_t>(now / 1000);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return false;
  // The date comes from now's local day. Only the clock fields are replaced.
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const time_t at = mktime(&local);
  if (at == static_cast<time_t>(-1)) return false;
  milliseconds = static_cast<int64_t>(at) * 1000 + static_cast<int64_t>(fraction * 1000 + 0.5);
  return true;
}

// Microseconds of one unit word; 0 for none.
int64_t UnitMicroseconds(std::string_view unit) {
  // The ms field holds milliseconds per unit, and the result is multiplied by 1000, so "us" (0.001
  // ms) yields 1 microsecond. Names are case-sensitive: "M" is a month of 30.44 days, while "m" is
  // a minute.
  static const struct {
    const char* names[5];
    double ms;
  } kUnits[] = {
      {{"us", "usec", "microsecond", "microseconds", nullptr}, 0.001},
      {{"ms", "msec", "millisecond", "milliseconds", nullptr}, 1},
      {{"s", "sec", "second", "seconds", nullptr}, 1000},
      {{"m", "min", "minute", "minutes", nullptr}, 60e3},
      {{"h", "hr", "hour", "hours", nullptr}, 3600e3},
      {{"d", "day", "days", nullptr, nullptr}, 86400e3},
      {{"w", "week", "weeks", nullptr, nullptr}, 7 * 86400e3},
      {{"M", "month", "months", nullptr, nullptr}, 30.44 * 86400e3},
      {{"y", "year", "years", nullptr, nullptr}, 365.25 * 86400e3},
  };
  for (const auto& u : kUnits) {
    for (const char* name : u.names) {
      if (name != nullptr && unit == name) return static_cast<int64_t>(u.ms * 1000);
    }
  }
  return 0;
}

// "-5min", "+1h 30min", "5min ago", "1.5h ago": a span before or after now.
bool ParseSpan(std::string_view text, int64_t now, int64_t& milliseconds) {
  // Exactly one direction marker is required: a leading sign or a trailing " ago". Both together,
  // or neither, make the text no span.
  int sign = 0;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  constexpr std::string_view kAgo = " ago";
  if (text.size() > kAgo.size() && text.substr(text.size() - kAgo.size()) == kAgo) {
    if (sign != 0) return false;
    sign = -1;
    text.remove_suffix(kAgo.size());
  }
  if (sign == 0) return false;
  double micros = 0;
  size_t p = 0;
  bool any = false;
  // Each round reads a number, optional spaces and a run of letters. Because from_chars stops at
  // the first letter, "1h30m" splits into 1 h and 30 m.
  while (p < text.size()) {
    while (p < text.size() && text[p] == ' ') ++p;
    if (p == text.size()) break;
    double number = 0;
    const auto r = std::from_chars(text.data() + p, text.data() + text.size(), number);
    // Refusing negative numbers is what rejects "+-5min".
    if (r.ec != std::errc() || number < 0) return false;
    p = static_cast<size_t>(r.ptr - text.data());
    while (p < text.size() && text[p] == ' ') ++p;
    size_t end = p;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z'))) {
      ++end;
    }
    // A bare number is seconds, as journalctl reads it.
    const int64_t unit = end == p ? 1000000 : UnitMicroseconds(text.substr(p, end - p));
    if (unit == 0) return false;
    // "1h 30min" sums to 3600e6 + 1800e6 = 5.4e9 µs, which becomes 5400000 ms below.
    micros += number * static_cast<double>(unit);
    p = end;
    any = true;
  }
  // Beyond a few hundred million years: no time a log holds, and no int64_t.
  if (!any || micros > 1e19) return false;
  // Rounds the sum to the nearest millisecond before applying the sign.
  milliseconds = now + sign * static_cast<int64_t>(micros / 1000 + 0.5);
  return true;
}

// The forms relative to now: words, a time of today, a span.
bool ParseRelative(std::string_view text, int64_t now, int64_t& milliseconds) {
  if (text == "now") {
    milliseconds = now;
    return true;
  }
  if (text == "today") return LocalMidnight(now, 0, milliseconds);
  if (text == "yesterday") return LocalMidnight(now, -1, milliseconds);
  if (text == "tomorrow") return LocalMidnight(now, 1, milliseconds);
  return ParseTimeOfDay(text, now, milliseconds) || ParseSpan(text, now, milliseconds);
}

}  // namespace

// When the time cannot be broken down, it falls back to "@" followed by the seconds.
std::string IsoTime(int64_t seconds, int32_t milliseconds, bool utc) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm when;
  if ((utc ? gmtime_r(&t, &when) : localtime_r(&t, &when)) == nullptr) return "@" + std::to_string(seconds);
  std::string text;
  text.reserve(32);
  PutDigits(text, when.tm_year + 1900L, 4);
  text += '-';
  PutDigits(text, when.tm_mon + 1, 2);
  text += '-';
  PutDigits(text, when.tm_mday, 2);
  text += 'T';
  PutDigits(text, when.tm_hour, 2);
  text += ':';
  PutDigits(text, when.tm_min, 2);
  text += ':';
  PutDigits(text, when.tm_sec, 2);
  if (milliseconds >= 0) {
    text += '.';
    PutDigits(text, milliseconds % 1000, 3);
  }
  if (utc) {
    text += 'Z';
  } else {
    // tm_gmtoff is in seconds east of UTC. For example, 3600 is written as "+01:00" and -16200 as
    // "-04:30".
    long offset = when.tm_gmtoff;
    text += offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    PutDigits(text, offset / 3600, 2);
    text += ':';
    PutDigits(text, offset / 60 % 60, 2);
  }
  return text;
}

// Formats into a stack buffer of kMaxLength characters and then appends only the bytes written.
void IsoTimes::Append(std::string& out, int64_t seconds, int32_t milliseconds) {
  char text[kMaxLength];
  out.append(text, Put(text, seconds, milliseconds));
}

char* IsoTimes::Put(char* out, int64_t seconds, int32_t milliseconds) {
  // Rebuilds the cached date, time and zone text only when the second changes. Later stamps in the
  // same second reuse head_ and zone_.
  if (!valid_ || seconds != second_) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm when;
    if ((utc_ ? gmtime_r(&t, &when) : localtime_r(&t, &when)) == nullptr) {
      *out++ = '@';
      // The fallback leaves the cache untouched, so valid_ and second_ still describe the last
      // second that was formatted.
      return std::to_chars(out, out + kMaxLength - 1, seconds).ptr;
    }
    char* p = head_;
    auto put = [&p](long value, int digits) {
      for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
      p += digits;
    };
    put(when.tm_year + 1900L, 4);
    *p++ = '-';
    put(when.tm_mon + 1, 2);
    *p++ = '-';
    put(when.tm_mday, 2);
    *p++ = 'T';
    put(when.tm_hour, 2);
    *p++ = ':';
    put(when.tm_min, 2);
    *p++ = ':';
    put(when.tm_sec, 2);
    char* z = zone_;
    if (utc_) {
      *z++ = 'Z';
    } else {
      long offset = when.tm_gmtoff;
      *z++ = offset < 0 ? '-' : '+';
      if (offset < 0) offset = -offset;
      // Reuses the digit writer, pointed into zone_ just after the sign.
      p = z;
      put(offset / 3600, 2);
      *p++ = ':';
      put(offset / 60 % 60, 2);
      z = p;
    }
    zoneLength_ = static_cast<size_t>(z - zone_);
    second_ = seconds;
    valid_ = true;
  }
  // head_ always holds the 19 characters "YYYY-MM-DDTHH:MM:SS" of second_.
  memcpy(out, head_, 19);
  out += 19;
  if (milliseconds >= 0) {
    const int ms = milliseconds % 1000;
    *out++ = '.';
    *out++ = static_cast<char>('0' + ms / 100);
    *out++ = static_cast<char>('0' + ms / 10 % 10);
    *out++ = static_cast<char>('0' + ms % 10);
  }
  memcpy(out, zone_, zoneLength_);
  return out + zoneLength_;
}

// Wall-clock time, with nanoseconds truncated to whole milliseconds.
int64_t NowMilliseconds() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool ParseUserTime(std::string_view text, int64_t now, int64_t& milliseconds) {
  // The relative forms are tried first. "@seconds", ISO dates and log stamps follow only if none
  // of them matches.
  if (ParseRelative(text, now, milliseconds)) return true;
  if (!text.empty() && text[0] == '@') {
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data() + 1, end, seconds);
    // Written as !(fabs < 1e15) so that NaN and infinity fail too. The size check refuses a bare
    // "@".
    if (text.size() < 2 || r.ec != std::errc() || r.ptr != end || !(std::fabs(seconds) < 1e15)) return false;
    // Rounds half away from zero, so "@1797163540.25" gives 1797163540250.
    milliseconds = static_cast<int64_t>(seconds * 1000.0 + (seconds < 0 ? -0.5 : 0.5));
    return true;
  }
  if (ParseIso(text, milliseconds)) return true;
  int64_t seconds = 0;
  int32_t ms = 0;
  // The second attempt appends a ":0" milliseconds field, for log stamps given without one.
  if (ParseTimestampText(text, seconds, ms) || ParseTimestampText(std::string(text) + ":0", seconds, ms)) {
    milliseconds = seconds * 1000 + ms;
    return true;
  }
  return false;
}

}  // namespace kmard
