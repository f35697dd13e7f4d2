/*
 * Builds the time stamps that datasets carry from the wall clock. FormatDatasetTimestamp renders
 * local date and time with strftime, caches that text for the current second and appends ":" and
 * the milliseconds. SecondsSince2000 counts whole seconds from the kQv7Epoch constant.
 */
#include "logformat/dataset_timestamp.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include "common/status.h"
#include "logformat/dlf_format.h"

namespace kmard {

size_t FormatDatasetTimestamp(const timeval& now, char* buffer) {
  // The date and time part changes once a second: keep the last one.
  static time_t cachedSecond = -1;
  static char cachedText[32];
  static size_t cachedLength = 0;
  if (now.tv_sec != cachedSecond) {
    struct tm local;
    cachedLength = 0;
    if (localtime_r(&now.tv_sec, &local) != nullptr) {
      cachedLength = strftime(cachedText, sizeof cachedText, "%d.%m.%y %T", &local);
    }
    // If localtime_r or strftime fails, the length is 0 and the second stays -1, so the next call
    // retries; meanwhile the text is only ":" and the milliseconds.
    cachedSecond = cachedLength > 0 ? now.tv_sec : -1;
  }
  memcpy(buffer, cachedText, cachedLength);
  char* end = buffer + cachedLength;
  *end++ = ':';
  // tv_usec / 1000 lies in 0 to 999, so three characters always suffice; there are no leading
  // zeros, so 7 ms gives ":7".
  end = std::to_chars(end, end + 3, static_cast<long>(now.tv_usec / 1000)).ptr;
  *end = '\0';
  return static_cast<size_t>(end - buffer);
}

int32_t ms32_GetDatasetTimestamp(char* buffer) {
  if (buffer == nullptr) return kStatusFailure;
  FormatDatasetTimestamp(TimeOfDay(), buffer);
  return kStatusOk;
}

uint32_t SecondsSince2000(time_t now) {
  constexpr auto kYear2000 = static_cast<time_t>(dlf::kQv7Epoch);
  // A clock at or before the epoch gives 0 rather than a negative difference cast to unsigned.
  return now > kYear2000 - 1 ? static_cast<uint32_t>(now - kYear2000) : 0;
}

timeval TimeOfDay() {
  timeval now;
  gettimeofday(&now, nullptr);
  return now;
}

}  // namespace kmard
