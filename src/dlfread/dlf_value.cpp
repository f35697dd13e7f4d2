// Texts of variables and values.
#include <charconv>

#include "dlfread/dlf_content.h"

namespace kmard {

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
      return 0;
  }
}

void DlfValue::AppendText(std::string& out) const {
  if (kind == Kind::kText || kind == Kind::kBytes) {
    out += Text();
    return;
  }
  char text[64];
  char* end = text;
  switch (kind) {
    case Kind::kUnsigned:
      end = std::to_chars(text, text + sizeof text, unsignedValue).ptr;
      break;
    case Kind::kSigned:
      end = std::to_chars(text, text + sizeof text, signedValue).ptr;
      break;
    default:
      end = single ? std::to_chars(text, text + sizeof text, static_cast<float>(realValue)).ptr
                   : std::to_chars(text, text + sizeof text, realValue).ptr;
      break;
  }
  out.append(text, end);
}

std::string DlfValue::Text() const {
  char text[64];
  char* end = text;
  switch (kind) {
    case Kind::kUnsigned:
      end = std::to_chars(text, text + sizeof text, unsignedValue).ptr;
      break;
    case Kind::kSigned:
      end = std::to_chars(text, text + sizeof text, signedValue).ptr;
      break;
    case Kind::kReal:
      end = single ? std::to_chars(text, text + sizeof text, static_cast<float>(realValue)).ptr
                   : std::to_chars(text, text + sizeof text, realValue).ptr;
      break;
    case Kind::kText:
      return bytes;
    case Kind::kBytes: {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string hex;
      hex.reserve(bytes.size() * 2);
      for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
      }
      return hex;
    }
  }
  return std::string(text, end);
}

}  // namespace kmard
