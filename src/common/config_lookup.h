// KEY=value lookup in an open text file: the daemon configuration and DLC job files.
#pragma once
#include <cstdint>
#include <cstdio>

namespace kmard {

// Searches from the start of the file. Returns 0 with the value in value
// (at most size - 1 characters, line end removed), or -1 when the key is not found.
int32_t ms32_GetConfigValue(FILE* file, const char* key, char* value, uint32_t size);

// The same lookup from the stream's current position; leaves the stream behind
// the matching line.
int32_t ms32_GetNextConfigValue(FILE* file, const char* key, char* value, uint32_t size);

// Converts leading digits with an optional sign like atoi, saturating at the
// 32-bit limits so that host and target agree; text without digits gives 0.
int32_t ParseDecimal(const char* text);

}  // namespace kmard
