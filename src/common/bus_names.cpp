/*
 * Builds the bus names and object paths of the device's services and checks names against the bus
 * rules. ObjectPathOf passes a word through unchanged when it is already a path element and
 * escapes it otherwise. JobPolicyNameOf uses its own stricter escaping and a hash to stay within
 * the limit that IsValidBusName enforces. The private character predicates are shared, so building
 * and checking agree.
 */
#include "common/bus_names.h"

namespace kmard {
namespace {

constexpr size_t kMaxBusName = 255;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// The character set of an object path element; bus name elements accept these plus '-'.
bool IsPathCharacter(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; }

bool IsValidPathElement(const std::string& element) {
  if (element.empty()) return false;
  for (char c : element) {
    if (!IsPathCharacter(c)) return false;
  }
  return true;
}

}  // namespace

std::string BusNameOf(const std::string& nameWord) { return kServicePrefix + nameWord; }

std::string EscapedPathElement(const std::string& element) {
  // An empty element would put "//" in the path, which IsValidObjectPath rejects.
  if (element.empty()) return "_";
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (char c : element) {
    if (IsPathCharacter(c)) {
      escaped += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      escaped += '_';
      escaped += kHex[byte >> 4];
      // Example: ' ' is 0x20, so "a b" becomes "a_20b".
      escaped += kHex[byte & 0xF];
    }
  }
  return escaped;
}

std::string JobPolicyNameOf(const std::string& jobName) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = std::string(kDaemonInterface) + ".job_";
  for (char c : jobName) {
    const auto byte = static_cast<unsigned char>(c);
    // Unlike EscapedPathElement, '_' is escaped here too. So "my-job" gives "job_my_2djob" and
    // "my_2djob" gives "job_my_5f2djob", and the escaping cannot make two job names equal.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      name += c;
    } else {
      name += '_';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
  }
  if (name.size() <= kMaxBusName) return name;
  uint32_t hash = 2166136261u;
  for (char c : jobName) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  // 230 characters, "_h" and eight hex digits make 240, below kMaxBusName. The hash keeps apart
  // long names that share their first 230 characters.
  name.resize(230);
  name += "_h";
  for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  return name;
}

std::string ObjectPathOf(const std::string& nameWord) {
  return "/kyr/vel/" + (IsValidPathElement(nameWord) ? nameWord : EscapedPathElement(nameWord)) + "/Object";
}

bool IsValidBusName(const std::string& name) {
  if (name.empty() || name.size() > kMaxBusName) return false;
  size_t elements = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    // The loop runs while start <= size, so a trailing '.' yields an empty last element and fails
    // here; "kyr.vel." is rejected.
    if (end == start || IsAsciiDigit(name[start])) return false;
    for (size_t i = start; i < end; ++i) {
      if (!IsPathCharacter(name[i]) && name[i] != '-') return false;
    }
    ++elements;
    start = end + 1;
  }
  return elements >= 2;
}

bool IsValidObjectPath(const std::string& path) {
  if (path == "/") return true;
  if (path.empty() || path[0] != '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (!IsValidPathElement(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace kmard
