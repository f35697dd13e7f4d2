#include "common/config_lookup.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/status.h"

namespace kmard {
namespace {

int32_t LookUp(FILE* file, const char* key, char* value, uint32_t size, bool fromStart) {
  if (file == nullptr || key == nullptr || value == nullptr || size == 0) return kStatusFailure;
  // The line reader takes its size as a signed 16-bit count.
  if (size > 32767) size = 32767;
  std::unique_ptr<char[]> line(new (std::nothrow) char[size + 1]);
  if (!line) return kStatusFailure;
  value[0] = '\0';
  if (fromStart) rewind(file);
  // A piece of size - 1 = 0 characters reads nothing: the search would never end.
  if (size == 1) return kStatusFailure;
  const size_t keyLength = strlen(key);
  // A piece holds at most size - 1 characters; longer lines come in several pieces.
  while (fgets(line.get(), static_cast<int>(size), file) != nullptr) {
    if (strncmp(line.get(), key, keyLength) != 0) continue;
    const size_t pieceLength = strlen(line.get());
    // One separator character follows the key; a piece that ends at the key has no value.
    const char* rest = pieceLength > keyLength ? line.get() + keyLength + 1 : "";
    size_t length = strnlen(rest, size - 1);
    memcpy(value, rest, length);
    value[length] = '\0';
    if (length > 0 && value[length - 1] == '\n') value[--length] = '\0';
    if (length > 0 && value[length - 1] == '\r') value[--length] = '\0';
    return kStatusOk;
  }
  return kStatusFailure;
}

}  // namespace

int32_t ms32_GetConfigValue(FILE* file, const char* key, char* value, uint32_t size) {
  return LookUp(file, key, value, size, true);
}

int32_t ms32_GetNextConfigValue(FILE* file, const char* key, char* value, uint32_t size) {
  return LookUp(file, key, value, size, false);
}

int32_t ParseDecimal(const char* text) {
  long long v = strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace kmard
