// Time stamps of datasets: reading the ASCII time stamp text back, and the
// local time text the dump prints.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kmard {

// Reads "dd.mm.yy HH:MM:SS:m" (local time, milliseconds in one to three digits
// without leading zeros). Returns false when text is not of that form.
bool ParseTimestampText(std::string_view text, int64_t& seconds, int32_t& milliseconds);

// "YYYY-MM-DD HH:MM:SS" in local time, with ".mmm" when milliseconds is 0 or more.
std::string LocalTimeText(int64_t seconds, int32_t milliseconds);

}  // namespace kmard
