// Command-line texts turned into the values that go on the bus, each with the
// bus type its method reads. A text that does not make such a value is refused
// here, so it never reaches the bus.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kmard::ctl {

// Decimal digits only, 0 to 4294967295.
std::optional<uint32_t> ParseUint32(const std::string& text);
// Decimal digits only, 0 to 255.
std::optional<uint8_t> ParseByte(const std::string& text);
// A signed or unsigned 32-bit number, -2147483648 to 4294967295, as its 32-bit
// pattern: the job file stores it with "%d", so "-5" and "4294967291" are the same.
std::optional<uint32_t> ParseThreshold(const std::string& text);
// Bytes: a number with an optional binary unit k, M or G (also kB, KiB, MB, MiB, ...):
// "64k" is 65536, "1M" 1048576.
std::optional<uint32_t> ParseSize(const std::string& text);
// Milliseconds: a number with the unit ms (the default), s, min or h; a decimal
// fraction is allowed when the result is whole milliseconds ("1.5s", "100ms").
std::optional<uint32_t> ParseDuration(const std::string& text);
// The values below are those the daemon accepts; anything else it would refuse,
// so it is refused here with the allowed values (the k...Allowed texts).
// Log file format: std, qv7, csv, z2e, qv9 (any case) or the number 1 to 5.
std::optional<uint32_t> ParseFormat(const std::string& text);
constexpr const char* kFormatsAllowed = "std, qv7, csv, z2e, qv9 or 1 to 5";
// Log mechanism: time, time-and-condition, condition-or-time, condition, or 1 to 4.
std::optional<uint8_t> ParseMechanism(const std::string& text);
constexpr const char* kMechanismsAllowed = "time, time-and-condition, condition-or-time, condition or 1 to 4";
// Comparison: "!=", "==", "<=", ">=" or ne, eq, le, ge (any case), as the daemon's text.
std::optional<std::string> ParseComparison(const std::string& text);
constexpr const char* kComparisonsAllowed = "\"!=\", \"==\", \"<=\", \">=\", ne, eq, le or ge";
// Concatenation: AND, OR, XOR in any case, as the daemon's upper-case text.
std::optional<std::string> ParseConcatenation(const std::string& text);
constexpr const char* kConcatenationsAllowed = "AND, OR or XOR";

}  // namespace kmard::ctl
