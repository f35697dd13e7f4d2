// Texts of variables and values.
#include <charconv>

#include "dlfread/dlf_content.h"

namespace kmard {

// When both datapool and list are empty the name stands alone; otherwise all three are joined with
// "/", so an empty list still gives two slashes, as in "vehicle//speed".
std::string DlfVariable::Title() const {
  // Columns that could not be attributed have a name only.
  return datapool.empty() && list.empty() ? name : datapool + "/" + list + "/" + name;
}

std::string DlfVariable::TitleWithUnit() const { return unit.empty() ? Title() : Title() + " [" + unit + "]"; }

double DlfValue::Number() const {
  switch (kind) {
    case Kind::kUnsigned:
      return static_cast<double>(unsignedValue);
    case Kind::kSigned:
      return static_cast<double>(signedValue);
    case Kind::kReal:
      return realValue;
    default:
      // Text and byte values carry no number and count as 0.
      return 0;
  }
}

char* DlfValue::PutReal(char* out) const {
  char* const end = out + kNumberTextMax;
  // A single value goes through float, so to_chars prints the shortest text that reads back as
  // that float: 0.1f gives "0.1", not the digits of its double widening.
  return single ? std::to_chars(out, end, static_cast<float>(realValue)).ptr : std::to_chars(out, end, realValue).ptr;
}

void DlfValue::AppendText(std::string& out) const {
  if (kind == Kind::kText || kind == Kind::kBytes) {
    out += Text();
    return;
  }
  char text[kNumberTextMax];
  out.append(text, PutNumber(text));
}

std::string DlfValue::Text() const {
  switch (kind) {
    case Kind::kText:
      return bytes;
    case Kind::kBytes: {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string hex;
      hex.reserve(bytes.size() * 2);
      // Each byte becomes two lowercase hex digits, high half first: 0x3A gives "3a".
      for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
      }
      return hex;
    }
    default: {
      char text[kNumberTextMax];
      return std::string(text, PutNumber(text));
    }
  }
}

}  // namespace kmard
