// Status codes shared by every function that returns a signed 32-bit status.
#pragma once
#include <cstdint>

namespace kmard {

constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusFailure = -1;      // missing argument or other failure
constexpr int32_t kStatusBadArgument = -5;  // bad or missing argument or index
constexpr int32_t kStatusFileError = -7;    // file cannot be opened or is full
constexpr int32_t kStatusIpcError = -8;     // System V IPC failure
constexpr int32_t kStatusBusError = -9;     // bus failure or answer not "OK"
constexpr int32_t kStatusInvalid = -10;     // invalid parameter, name or path

}  // namespace kmard
