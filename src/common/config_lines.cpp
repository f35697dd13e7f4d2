/*
 * Replays the configuration lookup line by line to find settings that the lookup reads differently
 * from how the file looks. Each line is cut into pieces of pieceSize - 1 characters, as fgets with
 * that buffer returns them. Each piece is tested against the key table in table order. The first
 * piece that sets a key marks it in set, and later ones are reported as repeated, since the lookup
 * stops at its first match.
 */
#include "common/config_lines.h"

#include <algorithm>
#include <cstring>

namespace kmard {

namespace {

constexpr size_t kShownKey = 64;

// The index of the known key a piece begins with, or kDaemonConfigKeyCount.
size_t KeyOf(const std::string& piece) {
  for (size_t i = 0; i < kDaemonConfigKeyCount; ++i) {
    const size_t length = strlen(kDaemonConfigKeys[i].name);
    if (piece.size() >= length && piece.compare(0, length, kDaemonConfigKeys[i].name) == 0) return i;
  }
  return kDaemonConfigKeyCount;
}

// The value the lookup takes from a piece that begins with key: from one
// character after the key up to a NUL, without a final LF and then CR.
std::string ValueOf(const std::string& piece, const char* key) {
  // The lookup works on C strings, so an embedded NUL ends the value there.
  const std::string upToNul = piece.substr(0, strnlen(piece.c_str(), piece.size()));
  const size_t keyLength = strlen(key);
  // The one character after the key is skipped whatever it is, so "Log_File = /x" gives "= /x".
  std::string value = upToNul.size() > keyLength ? upToNul.substr(keyLength + 1) : "";
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return value;
}

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

std::vector<ConfigLineWarning> CheckConfigLines(FILE* file, size_t pieceSize) {
  using Kind = ConfigLineWarning::Kind;
  std::vector<ConfigLineWarning> warnings;
  // A piece size below 2 gives pieces of zero characters, and the loop would never advance.
  if (file == nullptr || pieceSize < 2) return warnings;
  const size_t piece = pieceSize - 1;
  std::vector<bool> set(kDaemonConfigKeyCount, false);
  // Rewound so that the whole file is checked, whatever the caller read before.
  rewind(file);
  std::string line;
  int number = 0;
  for (;;) {
    line.clear();
    int c;
    while ((c = getc(file)) != EOF) {
      line.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    if (line.empty()) break;
    ++number;
    std::string content = line;
    if (!content.empty() && content.back() == '\n') content.pop_back();
    if (!content.empty() && content.back() == '\r') content.pop_back();
    for (size_t at = 0; at < line.size(); at += piece) {
      const std::string part = line.substr(at, piece);
      const size_t index = KeyOf(part);
      if (index == kDaemonConfigKeyCount) {
        // Only a line's first piece can be an unknown setting; later pieces of a long line are
        // value text.
        if (at == 0 && !IsBlank(line) && line[0] != '#') {
          warnings.push_back(
              {Kind::kUnknownKey, number, content.substr(0, std::min(content.find('='), kShownKey)), ""});
        }
        continue;
      }
      const char* key = kDaemonConfigKeys[index].name;
      const std::string value = ValueOf(part, key);
      const size_t keyLength = strlen(key);
      if (at > 0) {
        warnings.push_back({Kind::kKeyInsidePiece, number, key, value});
      } else if (part.size() > keyLength && part[keyLength] != '=') {
        warnings.push_back({Kind::kPrefixKey, number, key, value});
      }
      if (set[index]) {
        warnings.push_back({Kind::kRepeated, number, key, value});
        continue;
      }
      set[index] = true;
      // Example with 255-character pieces: "CMDOnWatchdog=" plus 241 characters and CRLF fits
      // exactly and draws no warning. With 300 characters, 59 lie outside the piece and are
      // reported.
      if (content.size() > at + piece) warnings.push_back({Kind::kValueCut, number, key, value});
    }
  }
  return warnings;
}

}  // namespace kmard
