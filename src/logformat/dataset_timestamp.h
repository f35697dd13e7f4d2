// Time stamps carried by datasets.
#pragma once
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

namespace kmard {

// Longest dataset time stamp text: "dd.mm.yy HH:MM:SS:mmm".
constexpr size_t kDatasetTimestampLength = 21;

// Writes the current local time as "%d.%m.%y %T" followed by ":" and the
// milliseconds without leading zeros into buffer (at least 22 characters).
// Returns 0, or -1 without a buffer.
int32_t ms32_GetDatasetTimestamp(char* buffer);

// The same text for a given time of day; returns its length.
size_t FormatDatasetTimestamp(const timeval& now, char* buffer);

// Seconds since 2000-01-01 00:00:00 UTC; 0 while the clock is not after it.
uint32_t SecondsSince2000(time_t now);

// The current time of day.
timeval TimeOfDay();

}  // namespace kmard
