#include "kmardctl/json.h"

#include <cstdio>

namespace kmard::ctl {
namespace {

// Length of the valid UTF-8 sequence at text[at], or 0.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned min = 0;
  // Leads 0x80 to 0xc1 and from 0xf5 up never start a sequence here; 0xc0 and 0xc1 could only give
  // overlong two-byte forms.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // The lead keeps its low 7 - length bits. Example: "\xc3\xbc" has length 2, mask 0xff >> 3 =
  // 0x1f, code 0x03, then (0x03 << 6) | 0x3c = 0xfc, which is at least min 0x80, so 2 is returned.
  unsigned code = lead & (0xff >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  // Overlong forms, values past U+10FFFF and surrogates give 0. Example: "\xed\xa0\x80" decodes to
  // 0xd800, so each of its three bytes is escaped on its own.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++at;
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++at;
    } else if (const size_t length = c >= 0x80 ? Utf8Length(text, at) : 0; length > 0) {
      out.append(text, at, length);
      at += length;
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++at;
    }
  }
  return out + "\"";
}

std::string JsonNumber(const std::string& text) {
  const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  if (sign == text.size() || text.find_first_not_of("0123456789", sign) != std::string::npos) return "null";
  // A leading zero makes "012" and "-05" null, while "0" and "-0" pass.
  if (text.size() > sign + 1 && text[sign] == '0') return "null";
  return text;
}

}  // namespace kmard::ctl
