// Time stamps as dlfdump writes and reads them: ISO 8601 with the offset from
// UTC, and the forms a user gives to --since and --until.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kmard {

// "2026-12-04T06:33:18.005+01:00" in local time, or "...Z" in UTC; the
// fraction only where milliseconds is 0 or more.
std::string IsoTime(int64_t seconds, int32_t milliseconds, bool utc);

// IsoTime for a run of time stamps: the text of the last second is kept, as
// datasets come many to a second.
class IsoTimes {
 public:
  explicit IsoTimes(bool utc) : utc_(utc) {}
  void Append(std::string& out, int64_t seconds, int32_t milliseconds);
  // The same written to out, which has room for kMaxLength characters;
  // returns the end of what was written.
  static constexpr size_t kMaxLength = 48;
  char* Put(char* out, int64_t seconds, int32_t milliseconds);

 private:
  bool utc_;
  bool valid_ = false;
  int64_t second_ = 0;
  char head_[20];  // date and time of second_
  char zone_[8];   // "Z" or "+01:00"
  size_t zoneLength_ = 0;
};

// Milliseconds since 1970 now.
int64_t NowMilliseconds();

// Milliseconds since 1970 of one of: ISO 8601 ("2026-12-04", "2026-12-04T06:33",
// "2026-12-04 06:33:18.5+01:00", "...Z"; local time without an offset), the
// ASCII logs' "04.12.26 06:33:18" (with ":m" milliseconds or not, local time),
// "@1796365998" (seconds since 1970, UTC, fraction allowed), or relative to
// now (milliseconds since 1970): "now", "today", "yesterday", "tomorrow"
// (local midnight), "13:05" and "13:05:40[.5]" (today, local time), "-5min",
// "+1h 30min", "2h ago" (units us, ms, s, sec, second(s), m, min, minute(s),
// h, hr, hour(s), d, day(s), w, week(s), M, month(s), y, year(s)).
bool ParseUserTime(std::string_view text, int64_t now, int64_t& milliseconds);

}  // namespace kmard
