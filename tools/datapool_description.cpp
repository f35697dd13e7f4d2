/*
 * Reads the datapool description text into pools, lists and variables, writes each list's .dpl
 * text, and encodes a variable's value for one update. ReadDescription goes line by line and hands
 * each var line to ReadVar. ReadVar checks the fields and resolves the type id before ReadSource
 * parses the source, because a const source is read according to its type. EncodeValue later takes
 * the parsed ValueSource, computes the number for update n at time t, and stores it in the
 * variable's size bytes.
 */
#include "datapool_description.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/data_types.h"

namespace kmard::standin {
namespace {

// A name that is safe as a folder or file name and as a list file value.
bool ValidName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

// Succeeds only when strtod consumed the whole text, so "1.5x" fails; empty text needs its own
// test because strtod then leaves end at the terminating zero.
bool ReadNumber(const std::string& text, double& value) {
  char* end = nullptr;
  value = strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

// Reads two hex digits per byte, in order: "0aFF" gives the bytes 0x0a and 0xff. An odd length or
// a pair that strtol cannot read completely fails.
bool ReadHexBytes(const std::string& text, std::string& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const long byte = strtol(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    bytes.push_back(static_cast<char>(byte));
  }
  return true;
}

// Empty pieces between two separators are kept, but a separator at the very end adds no empty
// piece, as std::getline behaves.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

bool ReadSource(const std::string& text, const VariableDescription& var, ValueSource& source) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.empty()) return false;
  const std::string& kind = parts[0];
  if (kind == "toggle" && parts.size() == 1) {
    source.kind = ValueSource::kToggle;
    return true;
  }
  // The value is everything after "const:", colons included, so a STRING can hold "12:30" while a
  // numeric type then fails in ReadNumber. "const:" with nothing after it is refused.
  if (kind == "const" && text.size() > 6) {
    source.kind = ValueSource::kConst;
    const std::string value = text.substr(6);
    if (var.typeId == kDataTypeString) {
      source.isText = true;
      source.text = value;
      return true;
    }
    if (var.typeId == kDataTypeAoByte) {
      source.isText = true;
      return ReadHexBytes(value, source.text);
    }
    return ReadNumber(value, source.a);
  }
  if (kind == "ramp" && parts.size() == 3) {
    source.kind = ValueSource::kRamp;
    return ReadNumber(parts[1], source.a) && ReadNumber(parts[2], source.b);
  }
  // The period must be positive because EncodeValue divides t by it.
  if (kind == "sine" && parts.size() == 4) {
    source.kind = ValueSource::kSine;
    return ReadNumber(parts[1], source.a) && ReadNumber(parts[2], source.b) && ReadNumber(parts[3], source.c) &&
           source.c > 0;
  }
  return false;
}

bool ReadVar(std::istringstream& words, VariableDescription& var, std::string& error) {
  std::string size, address, source;
  if (!(words >> var.name >> var.type >> size >> address >> var.unit >> source)) {
    error = "var needs name, type, size, address, unit and source";
    return false;
  }
  // After the six required words, the rest of the line, with leading blanks skipped, becomes the
  // comment.
  std::getline(words >> std::ws, var.comment);
  if (var.unit == "-") var.unit.clear();
  double number = 0;
  if (!ValidName(var.name)) {
    error = "bad variable name";
    return false;
  }
  // Size and address are read as doubles, so "2.0" passes and "2.5" fails the whole-number test.
  // The ranges keep the int32 casts below exact.
  if (!ReadNumber(size, number) || number < 1 || number > 65536 || number != std::floor(number)) {
    error = "size must be a whole number from 1 to 65536";
    return false;
  }
  var.size = static_cast<int32_t>(number);
  if (!ReadNumber(address, number) || number < 0 || number > (1 << 24) || number != std::floor(number)) {
    error = "address must be a whole number from 0";
    return false;
  }
  var.address = static_cast<int32_t>(number);
  // The type id has to be set before ReadSource, which reads a const value by type.
  var.typeId = ms32_GetDataTypeId(var.type.c_str(), size.c_str());
  if (!ReadSource(source, var, var.source)) {
    error = "bad value source '" + source + "'";
    return false;
  }
  return true;
}

// Copies the value's bytes in the host's byte order.
template <typename T>
void Put(T value, uint8_t* destination) {
  memcpy(destination, &value, sizeof value);
}

// sin(2 pi turns), computed here: the C library's sin on 32-bit PowerPC saves the
// rounding mode with a POWER9 instruction that older cores run as a plain read of
// the status register but that the user-mode emulator refuses.
double SineOfTurns(double turns) {
  // Only the fraction of a turn matters: 0.75 turns gives x = 3π/2, which the next line moves to
  // -π/2, and the series then yields -1.
  double x = 2 * M_PI * (turns - std::floor(turns));  // [0, 2 pi)
  if (x > M_PI) x -= 2 * M_PI;
  // Taylor series x - x³/3! + …, where each term is the previous one times -x²/((2k)(2k+1)). The
  // 13 added terms reach x²⁷, which covers |x| ≤ π.
  double term = x, sum = x;
  for (int k = 1; k <= 13; ++k) {
    term *= -x * x / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

}  // namespace

// Example: variables at address 0 with size 4 and at address 4 with size 2 give 6; an empty list
// gives 1.
size_t ListDescription::SegmentSize() const {
  size_t end = 1;
  for (const VariableDescription& var : vars) end = std::max(end, static_cast<size_t>(var.address) + var.size);
  return end;
}

// Appends to pools without clearing it. On an error, the pools and lists read before the bad line
// stay in pools.
bool ReadDescription(const std::string& path, std::vector<PoolDescription>& pools, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = path + ": cannot be read";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    std::istringstream words(line);
    std::string keyword, name;
    // Skips blank lines and lines whose first word starts with '#'. Words after a pool or list
    // name are not checked.
    if (!(words >> keyword) || keyword[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (keyword == "pool" || keyword == "list") {
      if (!(words >> name) || !ValidName(name)) {
        error = where + "bad " + keyword + " name";
        return false;
      }
      if (keyword == "pool") {
        pools.push_back(PoolDescription{name, {}});
      } else if (pools.empty()) {
        error = where + "list before any pool";
        return false;
      } else {
        // A list always belongs to the pool read last.
        pools.back().lists.push_back(ListDescription{name, {}});
      }
    } else if (keyword == "var") {
      if (pools.empty() || pools.back().lists.empty()) {
        error = where + "var before any list";
        return false;
      }
      VariableDescription var;
      std::string reason;
      if (!ReadVar(words, var, reason)) {
        error = where + reason;
        return false;
      }
      // A variable goes into the last list of the last pool.
      pools.back().lists.back().vars.push_back(var);
    } else {
      error = where + "unknown keyword '" + keyword + "'";
      return false;
    }
  }
  return true;
}

// Sections are numbered from 0 in the order of vars; a unit written as "-" comes out empty here.
std::string ListFileText(const ListDescription& list) {
  std::ostringstream text;
  text << "NUMOFVARS=" << list.vars.size() << "\n"
       << "DESCRIPTION=" << list.name << "\n"
       << "CREATING_PRGM=rumbad-standin\n";
  for (size_t i = 0; i < list.vars.size(); ++i) {
    const VariableDescription& var = list.vars[i];
    text << "[VARIABLE" << i << "]\n"
         << "NAME=" << var.name << "\n"
         << "ADDRESS=" << var.address << "\n"
         << "SIZE=" << var.size << "\n"
         << "TYPE=" << var.type << "\n"
         << "UNIT=" << var.unit << "\n"
         << "COMMENT=" << var.comment << "\n";
  }
  return text.str();
}

void EncodeValue(const VariableDescription& var, uint64_t n, double t, uint8_t* destination) {
  const ValueSource& source = var.source;
  const size_t size = static_cast<size_t>(var.size);
  // A STRING text or AOBYTE bytes from a const source are copied as they stand, cut to size and
  // padded with zero bytes.
  if (source.isText) {
    memset(destination, 0, size);
    memcpy(destination, source.text.data(), std::min(size, source.text.size()));
    return;
  }
  double value = source.a;
  // Example: ramp:10:2.5 at n = 4 gives 20; toggle gives 0 at even n and 1 at odd n.
  if (source.kind == ValueSource::kRamp) value = source.a + static_cast<double>(n) * source.b;
  if (source.kind == ValueSource::kSine) value = source.a + source.b * SineOfTurns(t / source.c);
  if (source.kind == ValueSource::kToggle) value = static_cast<double>(n % 2);
  // Wrapped to the width of the type, as a counter in the device would.
  const int64_t whole = std::isfinite(value) && std::fabs(value) < 9.2e18 ? static_cast<int64_t>(value) : 0;
  // whole is the value truncated toward zero, or 0 for NaN, infinity or a magnitude near the int64
  // limit, which keeps the conversion defined.
  switch (var.typeId) {
    case kDataTypeUint8:
    case kDataTypeSint8:
      // Signed and unsigned types store the same low bits: 300 into UINT8 stores 44, and -1 into
      // SINT16 stores 0xFFFF.
      Put(static_cast<uint8_t>(whole), destination);
      return;
    case kDataTypeUint16:
    case kDataTypeSint16:
      Put(static_cast<uint16_t>(whole), destination);
      return;
    case kDataTypeUint32:
    case kDataTypeSint32:
      Put(static_cast<uint32_t>(whole), destination);
      return;
    case kDataTypeFloat32:
      // Uses value rather than whole, so fractions are kept.
      Put(static_cast<float>(value), destination);
      return;
    case kDataTypeString: {
      memset(destination, 0, size);
      char text[64];
      // Copies at most size - 1 characters, so the zeroed last byte ends the text: 21.5 into a
      // STRING of size 4 stores "21." followed by a zero.
      const int length = snprintf(text, sizeof text, "%g", value);
      memcpy(destination, text, std::min(size - 1, static_cast<size_t>(length)));
      return;
    }
    default:  // AOBYTE and unknown types: every byte
      // Every byte gets the low byte of whole, so 258 fills the bytes with 0x02.
      memset(destination, static_cast<int>(whole & 0xFF), size);
      return;
  }
}

}  // namespace kmard::standin
