/*
 * Turns command-line texts into bus values and refuses any that are out of range. Digits reads
 * decimal digits with a bound checked after every digit; Whole requires that those digits make up
 * the entire text; WithUnit adds an optional decimal fraction and a unit suffix taken from a
 * table. Named values are matched after the input is lowered (or raised, for concatenations)
 * against the shared log and operator tables, and numbers are also accepted where those tables
 * allow them.
 */
#include "kmardctl/values.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/log_kinds.h"
#include "common/operator_codes.h"

namespace kmard::ctl {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Leading decimal digits of text as a number below limit; count is how many were read.
std::optional<uint64_t> Digits(const std::string& text, size_t& count, uint64_t limit) {
  uint64_t value = 0;
  count = 0;
  // The bound is checked at each digit and is at most UINT32_MAX, so value * 10 cannot overflow
  // uint64_t.
  while (count < text.size() && std::isdigit(static_cast<unsigned char>(text[count]))) {
    value = value * 10 + static_cast<uint64_t>(text[count] - '0');
    if (value > limit) return std::nullopt;
    ++count;
  }
  // No leading digit, as in "" or "-5", is refused.
  if (count == 0) return std::nullopt;
  return value;
}

std::optional<uint64_t> Whole(const std::string& text, uint64_t limit) {
  size_t count = 0;
  auto value = Digits(text, count, limit);
  // Trailing text, as in "12x", is refused.
  if (!value || count != text.size()) return std::nullopt;
  return value;
}

// A value with a unit suffix: the number may carry a decimal fraction, the result
// (number × factor of the unit) must be whole and at most UINT32_MAX.
std::optional<uint32_t> WithUnit(const std::string& text, const std::pair<const char*, uint64_t>* units,
                                 size_t unitCount) {
  size_t intCount = 0;
  auto whole = Digits(text, intCount, UINT32_MAX);
  if (!whole) return std::nullopt;
  size_t at = intCount;
  uint64_t fraction = 0, scale = 1;
  if (at < text.size() && text[at] == '.') {
    ++at;
    size_t fracCount = 0;
    // "1." with no digits after the point is refused, because Digits finds none.
    auto digits = Digits(text.substr(at), fracCount, 999999999);
    if (!digits) return std::nullopt;
    fraction = *digits;
    for (size_t i = 0; i < fracCount; ++i) scale *= 10;
    at += fracCount;
  }
  const std::string unit = text.substr(at);
  for (size_t i = 0; i < unitCount; ++i) {
    if (unit != units[i].first) continue;
    const uint64_t factor = units[i].second;
    // The fraction must give whole units: "1.5s" has whole 1, fraction 5, scale 10 and factor
    // 1000, so 5000 % 10 is 0 and the value is 1000 + 500 = 1500; "1.5" with no unit (factor 1) is
    // refused.
    if (fraction * factor % scale != 0) return std::nullopt;
    const uint64_t value = *whole * factor + fraction * factor / scale;
    // "64k" gives 65536; "4G" gives 2^32, which is above UINT32_MAX and is refused.
    if (*whole > UINT32_MAX / factor || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
  }
  // A suffix found in no table entry is refused; an empty suffix matches the "" entry.
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> ParseUint32(const std::string& text) {
  auto value = Whole(text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<uint8_t> ParseByte(const std::string& text) {
  auto value = Whole(text, UINT8_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

std::optional<uint32_t> ParseThreshold(const std::string& text) {
  // The magnitude may reach 2^31, so "-2147483648" passes; negation keeps the two's-complement
  // pattern, so "-5" gives 4294967291.
  if (!text.empty() && text[0] == '-') {
    auto magnitude = Whole(text.substr(1), uint64_t{1} << 31);
    if (!magnitude) return std::nullopt;
    return static_cast<uint32_t>(-static_cast<int64_t>(*magnitude));
  }
  return ParseUint32(text);
}

std::optional<uint32_t> ParseSize(const std::string& text) {
  // Suffixes must match exactly, so "mb" or "m" is refused.
  static const std::pair<const char*, uint64_t> kUnits[] = {
      {"", 1},         {"B", 1},         {"k", 1024},        {"K", 1024},         {"kB", 1024},
      {"KB", 1024},    {"KiB", 1024},    {"M", 1024 * 1024}, {"MB", 1024 * 1024}, {"MiB", 1024 * 1024},
      {"G", 1u << 30}, {"GB", 1u << 30}, {"GiB", 1u << 30},
  };
  return WithUnit(text, kUnits, sizeof kUnits / sizeof kUnits[0]);
}

std::optional<uint32_t> ParseDuration(const std::string& text) {
  static const std::pair<const char*, uint64_t> kUnits[] = {
      {"", 1}, {"ms", 1}, {"s", 1000}, {"min", 60000}, {"h", 3600000},
  };
  return WithUnit(text, kUnits, sizeof kUnits / sizeof kUnits[0]);
}

std::optional<uint32_t> ParseFormat(const std::string& text) {
  const std::string name = Lower(text);
  for (uint32_t n = kFirstLogFormat; n <= kLastLogFormat; ++n) {
    // Words are tried first, then numbers.
    if (name == LogFormatWord(n)) return n;
  }
  auto number = ParseUint32(text);
  if (!number || !IsLogFormat(*number)) return std::nullopt;
  return number;
}

std::optional<uint8_t> ParseMechanism(const std::string& text) {
  const std::string name = Lower(text);
  for (uint32_t n = kFirstLogMechanism; n <= kLastLogMechanism; ++n) {
    if (name == LogMechanismWord(n)) return static_cast<uint8_t>(n);
  }
  auto number = ParseByte(text);
  if (!number || !IsLogMechanism(*number)) return std::nullopt;
  return number;
}

std::optional<std::string> ParseComparison(const std::string& text) {
  static const std::pair<const char*, const char*> kAliases[] = {
      {"ne", "!="}, {"eq", "=="}, {"le", "<="}, {"ge", ">="}};
  const std::string name = Lower(text);
  for (const auto& [alias, comparison] : kAliases) {
    if (name == alias) return std::string(comparison);
  }
  // Any non-zero code counts as a known operator, and the text is returned as typed.
  if (ms32_LogicOperatorCode(text.c_str()) != 0) return text;
  return std::nullopt;
}

std::optional<std::string> ParseConcatenation(const std::string& text) {
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // The upper-cased text is both the one checked and the one returned.
  if (ms32_ConcatOperatorCode(upper.c_str()) != 0) return upper;
  return std::nullopt;
}

}  // namespace kmard::ctl
