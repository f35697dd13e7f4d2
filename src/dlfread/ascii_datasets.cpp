// The three ASCII dataset formats. Every dataset is one line that begins with
// CR LF: Std lists "[0x<ids>];<name>;<value>;" per included variable, QV7 ("$"
// first) and csv have one ";"-ended column per logged variable.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "common/data_types.h"
#include "common/log_kinds.h"
#include "dlfread/dataset_time.h"
#include "dlfread/dlf_scan.h"

namespace kmard::dlfscan {
namespace {

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// Decimal digits only, at least one, that fit in 64 bits (what from_chars
// reads for an unsigned type, without its generic per-digit checks).
bool ParseDigits(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t x = 0;
  // Up to 19 digits cannot overflow.
  const size_t safe = std::min<size_t>(text.size(), 19);
  for (size_t i = 0; i < safe; ++i) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
    if (digit > 9) return false;
    x = x * 10 + digit;
  }
  for (size_t i = safe; i < text.size(); ++i) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
    if (digit > 9 || __builtin_mul_overflow(x, 10u, &x) || __builtin_add_overflow(x, digit, &x)) return false;
  }
  value = x;
  return true;
}

bool ParseUnsigned(std::string_view text, uint64_t limit, DlfValue& value) {
  value.kind = DlfValue::Kind::kUnsigned;
  return ParseDigits(text, value.unsignedValue) && value.unsignedValue <= limit;
}

// An optional "-", then digits (as from_chars reads a signed type).
bool ParseSigned(std::string_view text, int64_t low, int64_t high, DlfValue& value) {
  value.kind = DlfValue::Kind::kSigned;
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  if (!ParseDigits(text.substr(negative ? 1 : 0), magnitude)) return false;
  constexpr uint64_t kMaxMagnitude = static_cast<uint64_t>(INT64_MAX);
  if (magnitude > kMaxMagnitude + (negative ? 1 : 0)) return false;
  value.signedValue = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return value.signedValue >= low && value.signedValue <= high;
}

// "[-]digits[.digits]" with at most 15 digits, as the writers print a FLOAT:
// the digits as an integer are exact in a double, and so is the power of ten,
// so one division gives the correctly rounded value that from_chars reads.
[[maybe_unused]] bool ParseShortDecimal(std::string_view text, double& value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = !text.empty() && text[0] == '-';
  size_t i = negative ? 1 : 0;
  uint64_t digits = 0;
  size_t count = 0;
  size_t fraction = 0;  // digits after the point
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point && count > 0) {
      point = true;
      continue;
    }
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    if (digit > 9 || ++count > 15) return false;
    digits = digits * 10 + digit;
    fraction += point ? 1 : 0;
  }
  if (count == 0 || (point && fraction == 0)) return false;
  const double magnitude = static_cast<double>(digits) / kPowersOfTen[fraction];
  value = negative ? -magnitude : magnitude;
  return true;
}

bool ParseReal(std::string_view text, DlfValue& value) {
  value.kind = DlfValue::Kind::kReal;
  // from_chars does not read "inf" or "nan" with a sign the way printf writes them.
  if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan") {
    value.realValue = text[0] == 'n' || text[1] == 'n' ? std::numeric_limits<double>::quiet_NaN()
                      : text[0] == '-'                 ? -std::numeric_limits<double>::infinity()
                                                       : std::numeric_limits<double>::infinity();
    return true;
  }
  // Where doubles are computed in a wider precision (x87), the division
  // would be rounded twice: from_chars then.
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ == 0
  if (ParseShortDecimal(text, value.realValue)) return true;
#endif
  return ParseNumber(text, value.realValue);
}

// The value of a variable of type typeId as the ASCII writers print it; for an
// unknown type (csv columns carry none) the first kind the text reads as.
bool ValueFromText(std::string_view text, int32_t typeId, DlfValue& value) {
  switch (typeId) {
    case kDataTypeUint8:
      return ParseUnsigned(text, UINT8_MAX, value);
    case kDataTypeUint16:
      return ParseUnsigned(text, UINT16_MAX, value);
    case kDataTypeUint32:
      return ParseUnsigned(text, UINT32_MAX, value);
    case kDataTypeSint8:
      return ParseSigned(text, INT8_MIN, INT8_MAX, value);
    case kDataTypeSint16:
      return ParseSigned(text, INT16_MIN, INT16_MAX, value);
    case kDataTypeSint32:
      return ParseSigned(text, INT32_MIN, INT32_MAX, value);
    case kDataTypeFloat32:
      return ParseReal(text, value);
    case kDataTypeAoByte:
      value.kind = DlfValue::Kind::kBytes;
      value.bytes.assign(text);
      return true;
    case kDataTypeString:
      value.kind = DlfValue::Kind::kText;
      value.bytes.assign(text);
      return true;
    default:
      if (ParseUnsigned(text, UINT64_MAX, value) || ParseSigned(text, INT64_MIN, INT64_MAX, value) ||
          ParseReal(text, value)) {
        return true;
      }
      // csv titles name no type: text with control bytes is a byte array (AOBYTE), shown as hex.
      value.kind = std::any_of(text.begin(), text.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })
                       ? DlfValue::Kind::kBytes
                       : DlfValue::Kind::kText;
      value.bytes.assign(text);
      return true;
  }
}

bool IsText(int32_t typeId) { return typeId == kDataTypeAoByte || typeId == kDataTypeString; }

// Whether a value field of the column of variable is as its writer prints it;
// a column without a type (csv) holds numbers, or its text is no proof.
bool FieldFits(std::string_view text, const DlfVariable& variable) {
  if (text.empty()) return true;
  if (variable.typeId != kDataTypeUnknown) return FitsType(text, variable);
  DlfValue value;
  return ParseUnsigned(text, UINT64_MAX, value) || ParseSigned(text, INT64_MIN, INT64_MAX, value) ||
         ParseReal(text, value);
}

// Problems met in one dataset line: broken means its layout is not what the
// format writes (a torn last line, or damage); notes are about single values.
struct LineResult {
  DlfDataset dataset;
  std::string broken;
  bool mayBeWhole = false;  // broken as read, yet text values with ";" may make it whole
  std::vector<std::string> notes;
};

// Local time of "dd.mm.yy HH:MM:SS:m" texts: the start of each hour is looked
// up once (the time zone rules change offsets only at the full hour).
class TimeReader {
 public:
  void Read(std::string_view text, LineResult& result) {
    int64_t seconds = 0;
    int32_t ms = 0;
    bool ok = false;
    if (!hourText_.empty() && text.size() >= 19 && text.size() <= 21 && text.substr(0, 12) == hourText_ &&
        text[14] == ':' && text[17] == ':' && Digit(text[12], '5') && Digit(text[13], '9') && Digit(text[15], '5') &&
        Digit(text[16], '9') && ParseMilliseconds(text.substr(18), ms)) {
      // Same hour as the last one: minutes, seconds and milliseconds only.
      seconds = hourStart_ + ((text[12] - '0') * 10 + (text[13] - '0')) * 60 + (text[15] - '0') * 10 + (text[16] - '0');
      ok = true;
    }
    if (!ok && ParseTimestampText(text, seconds, ms)) {
      ok = true;
      int32_t unused = 0;
      if (ParseTimestampText(std::string(text.substr(0, 12)) + "00:00:0", hourStart_, unused)) {
        hourText_.assign(text.substr(0, 12));
      } else {
        hourText_.clear();
      }
    }
    if (ok) {
      result.dataset.hasTime = true;
      result.dataset.seconds = seconds;
      result.dataset.milliseconds = ms;
    } else {
      result.notes.push_back("time stamp not understood: \"" + std::string(text) + "\"");
    }
  }

 private:
  // One to three digits without leading zeros.
  static bool ParseMilliseconds(std::string_view text, int32_t& ms) {
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
    ms = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      ms = ms * 10 + (c - '0');
    }
    return true;
  }

  static bool Digit(char c, char highest) { return c >= '0' && c <= highest; }

  std::string hourText_;  // "dd.mm.yy HH:" of the hour last looked up
  int64_t hourStart_ = 0;
};

// Eight bytes of text as a number whose lowest byte is the first.
uint64_t LoadLittleEndian64(const char* p) {
  uint64_t word = 0;
  memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Splits "a;b;c;" into its fields; false when the text does not end with ";".
// Eight bytes at a time: the high bit of each byte of mask marks a ";".
bool SplitFields(std::string_view text, std::vector<std::string_view>& fields) {
  fields.clear();
  const char* const data = text.data();
  const size_t size = text.size();
  constexpr uint64_t kSeparators = 0x3b3b3b3b3b3b3b3bu;  // ";" in every byte
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
  size_t start = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t x = LoadLittleEndian64(data + i) ^ kSeparators;  // a ";" byte is now zero
    for (uint64_t mask = ~(((x & kLow7) + kLow7) | x | kLow7); mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctzll(mask) >> 3);
      fields.emplace_back(data + start, at - start);
      start = at + 1;
    }
  }
  for (; i < size; ++i) {
    if (data[i] != ';') continue;
    fields.emplace_back(data + start, i - start);
    start = i + 1;
  }
  return start == size;
}

struct Held {
  uint64_t offset;
  std::string text;
  bool last;
};

// Beyond this many bytes of held-back datasets the column order is settled
// with what they show.
constexpr size_t kHoldLimit = 4u << 20;

class AsciiSegment : public AsciiDatasets {
 public:
  AsciiSegment(const DlfSegment& header, DlfSink& sink) : segment_(header), sink_(sink) {
    std_ = segment_.format == NumberOf(LogFormat::kAsciiStd);
    dollar_ = segment_.format == NumberOf(LogFormat::kAsciiQv7);
    timeFields_ = segment_.timestamp ? 1 : 0;
    const size_t count = segment_.variables.size();
    for (size_t i = 0; i < count; ++i) variableOf_.push_back(i);
    if (std_) {
      for (size_t v = 0; v < count; ++v) {
        const DlfVariable& variable = segment_.variables[v];
        auto& entry =
            stdIds_[StdKey(static_cast<uint32_t>(variable.datapoolIndex), static_cast<uint32_t>(variable.listIndex),
                           static_cast<uint32_t>(variable.varIndex), variable.name)];
        if (entry.second++ == 0) entry.first = v;
      }
    }
    bool oneDatapool = true;
    for (const DlfVariable& variable : segment_.variables) {
      oneDatapool = oneDatapool && variable.datapoolIndex == segment_.variables[0].datapoolIndex;
    }
    // A header lists the variables grouped by datapool, in job order within
    // each group, while the columns follow the job order (as a csv title line
    // does): with several datapools the order is learnt from the values.
    if (!std_ && !oneDatapool) {
      order_ = std::make_unique<ColumnOrder>(segment_.variables);
    } else {
      Announce();
    }
  }

  bool Line(Scan& scan, uint64_t offset, std::string_view text, bool last, bool wholeOnly) override {
    if (!order_) return Decode(scan, offset, text, last, wholeOnly);
    std::string_view values = text;
    if (dollar_ && !values.empty() && values[0] == '$') values.remove_prefix(1);
    const bool split = SplitFields(values, fields_);
    if (wholeOnly && (!split || fields_.size() < timeFields_ + segment_.variables.size())) return false;
    if (split && fields_.size() == timeFields_ + segment_.variables.size()) {
      fields_.erase(fields_.begin(), fields_.begin() + static_cast<std::ptrdiff_t>(timeFields_));
      order_->AddRow(fields_);
      ++rows_;
    }
    held_.push_back({offset, std::string(text), last});
    heldBytes_ += text.size();
    if (heldBytes_ > kHoldLimit) {
      Settle(scan, true);
    } else if (rows_ > 0 && (rows_ & (rows_ - 1)) == 0) {
      Settle(scan, false);  // more rows only rule out orders: one that fits now is the one
    }
    return true;
  }

  void End(Scan& scan) override {
    if (order_) Settle(scan, true);
  }

  size_t GluedTitleAt(std::string_view line) const override {
    // A title line starts with "Timestamp;" or has " > " in its first field:
    // a line with neither anywhere holds none (the common case, told quickly).
    if (line.find('>') == kNone && line.find(dlf::kTitleTimestamp) == kNone) return kNone;
    auto mayBeTitle = [](std::string_view text) {
      return text.substr(0, 10) == "Timestamp;" || text.substr(0, text.find(';')).find(" > ") != kNone;
    };
    DlfSegment probe;
    if (mayBeTitle(line) && ReadTitleLine(line, probe) > 0) return 0;
    // Files of earlier versions have a restart's title line right after the
    // last dataset's fields, without a line end of its own.
    size_t fields = timeFields_ + segment_.variables.size();
    size_t at = 0;
    while (fields > 0 && at < line.size()) {
      if (line[at++] == ';') --fields;
    }
    if (fields > 0 || at >= line.size() || line.back() != ';' || !mayBeTitle(line.substr(at))) return kNone;
    return ReadTitleLine(line.substr(at), probe) > 0 ? at : kNone;
  }

 private:
  void Announce() { sink_.Columns(segment_); }

  // Fixes the column order once the values allow one order, or for good.
  void Settle(Scan& scan, bool final) {
    std::vector<size_t> order;
    const int orders = order_->Infer(order);
    if (orders != 1 && !final) return;
    const size_t count = segment_.variables.size();
    if (orders == 1) {
      variableOf_ = order;
    } else {
      scan.Report(segment_.offset,
                  "the columns follow the job's order of variables, which a header with variables "
                  "of several datapools does not record, and the values fit " +
                      std::string(orders == 0 ? "no" : "more than one") + " order: the " + std::to_string(count) +
                      " columns are not attributed to variables");
      std::vector<DlfVariable> columns(count);
      for (size_t i = 0; i < count; ++i) columns[i].name = "column " + std::to_string(i + 1);
      segment_.variables = std::move(columns);
    }
    order_.reset();
    Announce();
    std::vector<Held> held;
    held.swap(held_);
    for (const Held& line : held) Decode(scan, line.offset, line.text, line.last, false);
  }

  bool Decode(Scan& scan, uint64_t offset, std::string_view text, bool last, bool wholeOnly) {
    // One result for every line: its tables keep their room.
    LineResult& result = result_;
    result.dataset.values.clear();
    result.dataset.hasTime = false;
    result.dataset.seconds = 0;
    result.dataset.milliseconds = -1;
    Read(text, last, result);
    if (!result.broken.empty() && wholeOnly) return false;
    if (!result.broken.empty() && last && !result.mayBeWhole) {
      scan.ReportTorn(offset, "the file ends inside a dataset (" + result.broken +
                                  "): " + std::to_string(kLineEnd.size() + text.size()) + " bytes not decoded");
      return true;
    }
    if (!result.broken.empty()) {
      scan.Report(offset, "dataset not decoded: " + result.broken);
      return true;
    }
    for (const std::string& note : result.notes) scan.Report(offset, note);
    result.dataset.offset = offset;
    sink_.Dataset(result.dataset);
    sink_.PieceEnd(offset + kLineEnd.size() + text.size());
    return true;
  }

 public:
  DlfRowVerdict Judge(std::string_view text) {
    LineResult result;
    Read(text, true, result);
    if (result.broken.empty()) return DlfRowVerdict::kWhole;
    return result.mayBeWhole ? DlfRowVerdict::kMayBeWhole : DlfRowVerdict::kNotWhole;
  }

 private:
  void Read(std::string_view text, bool last, LineResult& result) {
    result.broken.clear();
    result.mayBeWhole = false;
    result.notes.clear();
    // No dataset text holds a zero byte (text values end before their first):
    // zeros in the last line are blocks a power cut left.
    if (last && text.find('\0') != kNone) {
      result.broken = "it holds zero bytes";
      return;
    }
    if (order_) {
      // The column order is not known yet: only the count of fields tells.
      std::string_view values = text;
      if (dollar_ && !values.empty() && values[0] == '$') values.remove_prefix(1);
      const bool split = SplitFields(values, fields_);
      const size_t expected = timeFields_ + segment_.variables.size();
      if (!split || fields_.size() != expected || (dollar_ && text.substr(0, 1) != "$")) {
        result.broken = std::to_string(fields_.size()) + " fields where " + std::to_string(expected) + " are expected";
        result.mayBeWhole = split && fields_.size() > expected && (!dollar_ || text.substr(0, 1) == "$");
      }
      return;
    }
    if (std_) {
      ReadStdLine(text, result);
      // Text values may hold ";" and "[0x": an entry list that does not read may still be whole.
      result.mayBeWhole = !result.broken.empty() && !text.empty() && text.back() == ';' && TextColumns() > 0;
    } else {
      ReadColumnLine(text, result);
    }
  }

  // Variables whose values may hold ";" (text, byte arrays, csv columns without a type).
  size_t TextColumns() const {
    size_t count = 0;
    for (const DlfVariable& variable : segment_.variables) {
      count += IsText(variable.typeId) || variable.typeId == kDataTypeUnknown ? 1 : 0;
    }
    return count;
  }

  void AddValue(size_t variable, std::string_view text, LineResult& result) const {
    // Read in place: no value is built and moved per field.
    DlfValue& value = result.dataset.values.emplace_back();
    value.variable = variable;
    if (!ValueFromText(text, segment_.variables[variable].typeId, value)) {
      result.dataset.values.pop_back();
      result.notes.push_back("value \"" + std::string(text) + "\" of " + segment_.variables[variable].Title() +
                             " is not a " + segment_.variables[variable].typeText);
    }
  }

  static std::string StdKey(uint32_t datapool, uint32_t list, uint32_t var, std::string_view name) {
    std::string key(reinterpret_cast<const char*>(&datapool), 4);
    key.append(reinterpret_cast<const char*>(&list), 4);
    key.append(reinterpret_cast<const char*>(&var), 4);
    key.append(name.data(), name.size());
    return key;
  }

  // The variables an Std id "<dp><list><var>" can stand for. The writer prints
  // each index with two lower-case hexadecimal digits, more above 255 (without
  // a leading zero), so a long id splits in few ways; the name settles most.
  // Returns how many variables fit, with the first of them.
  size_t StdCandidates(std::string_view hex, std::string_view name, size_t& first) const {
    size_t found = 0;
    auto part = [&](size_t at, size_t length, uint32_t& id) {
      if (length < 2 || length > 8 || (length > 2 && hex[at] == '0')) return false;
      const auto r = std::from_chars(hex.data() + at, hex.data() + at + length, id, 16);
      return r.ec == std::errc() && r.ptr == hex.data() + at + length;
    };
    for (size_t a = 2; a <= 8 && a + 4 <= hex.size(); ++a) {
      for (size_t b = 2; b <= 8 && a + b + 2 <= hex.size(); ++b) {
        uint32_t ids[3];
        if (!part(0, a, ids[0]) || !part(a, b, ids[1]) || !part(a + b, hex.size() - a - b, ids[2])) continue;
        const auto hit = stdIds_.find(StdKey(ids[0], ids[1], ids[2], name));
        if (hit == stdIds_.end()) continue;
        if (found == 0) first = hit->second.first;
        found += hit->second.second;
      }
    }
    return found;
  }

  // "[0x" at text[at].
  static bool IdAt(std::string_view text, size_t at) {
    return at + 3 <= text.size() && text[at] == '[' && text[at + 1] == '0' && text[at + 2] == 'x';
  }
  // Where the first "];" in text starts, or kNone.
  static size_t IdEnd(std::string_view text) {
    for (size_t at = text.find(']'); at != kNone; at = text.find(']', at + 1)) {
      if (at + 1 < text.size() && text[at + 1] == ';') return at;
    }
    return kNone;
  }

  // StdCandidates of an entry whose id and name read key ("<hex>];<name>"),
  // remembered: the entries of a log repeat from line to line.
  size_t CachedCandidates(std::string_view key, std::string_view hex, std::string_view name, size_t& first) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    StdEntry& entry = stdCache_[hash % kStdCacheSize];
    if (!entry.valid || entry.key != key) {
      entry.candidates = StdCandidates(hex, name, entry.first);
      entry.key.assign(key);
      entry.valid = true;
    }
    first = entry.first;
    return entry.candidates;
  }

  void ReadStdLine(std::string_view line, LineResult& result) {
    size_t p = 0;
    if (segment_.timestamp || !IdAt(line, 0)) {
      const size_t end = line.find(';');
      if (end == kNone) {
        result.broken = "no time stamp field";
        return;
      }
      time_.Read(line.substr(0, end), result);
      p = end + 1;
    }
    if (p == line.size()) result.broken = "no variable";
    while (p < line.size()) {
      const std::string_view rest = line.substr(p);
      const size_t close = IdAt(rest, 0) ? IdEnd(rest) : kNone;
      if (close == kNone || close < 9) {
        result.broken = "entry " + std::to_string(result.dataset.values.size() + 1) + " is no \"[0x...];\" id";
        return;
      }
      const std::string_view hex = rest.substr(3, close - 3);
      const size_t nameEnd = rest.find(';', close + 2);
      if (nameEnd == kNone) {
        result.broken = "entry " + std::string(rest.substr(0, close + 1)) + " has no name";
        return;
      }
      const std::string_view name = rest.substr(close + 2, nameEnd - close - 2);
      // A value ends at the first ";" that ends the line or precedes the next
      // id: text values may themselves hold ";".
      size_t valueEnd = nameEnd + 1;
      while (true) {
        valueEnd = rest.find(';', valueEnd);
        if (valueEnd == kNone || valueEnd + 1 == rest.size() || IdAt(rest, valueEnd + 1)) break;
        ++valueEnd;
      }
      if (valueEnd == kNone) {
        result.broken = "entry " + std::string(rest.substr(0, close + 1)) + " has no value";
        return;
      }
      const std::string_view text = rest.substr(nameEnd + 1, valueEnd - nameEnd - 1);
      size_t first = 0;
      const size_t candidates = CachedCandidates(rest.substr(3, nameEnd - 3), hex, name, first);
      if (candidates == 1) {
        AddValue(first, text, result);
      } else {
        result.notes.push_back("entry [0x" + std::string(hex) + "];" + std::string(name) + " " +
                               (candidates == 0
                                    ? "names no variable of the header"
                                    : "may be any of " + std::to_string(candidates) + " variables of the header") +
                               ": value not attributed");
      }
      p += valueEnd + 1;
    }
  }

  // A text value with ";" in it splits its column: the dataset has more
  // fields than columns. The header settles it when exactly one text column
  // (or column without a type) can take the surplus with every other field
  // fitting its own column.
  bool JoinSurplus() {
    const size_t count = segment_.variables.size();
    const size_t surplus = fields_.size() - timeFields_ - count;
    const std::string_view* f = fields_.data() + timeFields_;
    auto variable = [&](size_t column) -> const DlfVariable& { return segment_.variables[variableOf_[column]]; };
    // before[c]: the fields of the columns before c fit; after[c]: those of c on,
    // shifted by the surplus, fit.
    std::vector<char> before(count + 1, 1);
    for (size_t c = 0; c < count; ++c) before[c + 1] = before[c] && FieldFits(f[c], variable(c));
    std::vector<char> after(count + 1, 1);
    for (size_t c = count; c-- > 0;) after[c] = after[c + 1] && FieldFits(f[c + surplus], variable(c));
    size_t found = kNone;
    for (size_t c = 0; c < count; ++c) {
      const int32_t type = variable(c).typeId;
      if (!(IsText(type) || type == kDataTypeUnknown) || !before[c] || !after[c + 1]) continue;
      const std::string_view joined(f[c].data(),
                                    static_cast<size_t>(f[c + surplus].data() + f[c + surplus].size() - f[c].data()));
      if (type != kDataTypeUnknown && !FitsType(joined, variable(c))) continue;
      if (found != kNone) return false;
      found = c;
    }
    if (found == kNone) return false;
    const size_t first = timeFields_ + found;
    fields_[first] = std::string_view(
        fields_[first].data(),
        static_cast<size_t>(fields_[first + surplus].data() + fields_[first + surplus].size() - fields_[first].data()));
    fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(first + 1),
                  fields_.begin() + static_cast<std::ptrdiff_t>(first + 1 + surplus));
    return true;
  }

  void ReadColumnLine(std::string_view line, LineResult& result) {
    if (dollar_) {
      if (line.substr(0, 1) != "$") {
        result.broken = "no \"$\" mark";
        return;
      }
      line.remove_prefix(1);
    }
    const bool whole = SplitFields(line, fields_);
    const size_t expected = timeFields_ + segment_.variables.size();
    const size_t got = fields_.size();
    if (whole && got > expected && !JoinSurplus()) {
      result.broken = std::to_string(got) + " fields where " + std::to_string(expected) +
                      " are expected, and the header does not tell which text value holds the surplus \";\"";
      // Several text values may share the surplus; a single one was tried.
      result.mayBeWhole = TextColumns() >= 2;
      return;
    }
    if (!whole || fields_.size() != expected) {
      result.broken =
          std::to_string(got) + (whole ? "" : " whole") + " fields where " + std::to_string(expected) + " are expected";
      return;
    }
    if (segment_.timestamp) {
      if (dollar_) {
        uint64_t seconds = 0;
        if (ParseDigits(fields_[0], seconds) && seconds <= UINT32_MAX) {
          result.dataset.hasTime = true;
          result.dataset.seconds = dlf::kQv7Epoch + static_cast<int64_t>(seconds);
        } else {
          result.notes.push_back("time stamp not understood: \"" + std::string(fields_[0]) + "\"");
        }
      } else {
        time_.Read(fields_[0], result);
      }
    }
    for (size_t i = 0; i < segment_.variables.size(); ++i) {
      const std::string_view text = fields_[timeFields_ + i];
      if (!text.empty()) AddValue(variableOf_[i], text, result);
    }
  }

  DlfSegment segment_;  // its variables: what the values refer to
  DlfSink& sink_;
  bool std_ = false;
  bool dollar_ = false;  // QV7: "$" after the CR LF
  size_t timeFields_ = 0;
  std::vector<size_t> variableOf_;                                     // per column
  std::unordered_map<std::string, std::pair<size_t, size_t>> stdIds_;  // Std: first variable and count per id and name
  struct StdEntry {
    bool valid = false;
    std::string key;
    size_t candidates = 0;
    size_t first = 0;
  };
  static constexpr size_t kStdCacheSize = 256;
  std::vector<StdEntry> stdCache_ = std::vector<StdEntry>(kStdCacheSize);
  std::vector<std::string_view> fields_;
  LineResult result_;
  TimeReader time_;
  std::unique_ptr<ColumnOrder> order_;  // while the column order is not yet known
  std::vector<Held> held_;              // the datasets held back meanwhile
  size_t heldBytes_ = 0;
  size_t rows_ = 0;
};

// Takes nothing: the segment is only asked to judge a text.
class NoSink : public DlfSink {
 public:
  void Columns(const DlfSegment&) override {}
  void Dataset(DlfDataset&) override {}
  void Problem(const DlfProblem&) override {}
};

}  // namespace

std::unique_ptr<AsciiDatasets> MakeAsciiDatasets(const DlfSegment& segment, DlfSink& sink) {
  return std::make_unique<AsciiSegment>(segment, sink);
}

}  // namespace kmard::dlfscan

namespace kmard {

DlfRowVerdict JudgeAsciiDataset(const DlfSegment& segment, std::string_view text) {
  dlfscan::NoSink sink;
  return dlfscan::AsciiSegment(segment, sink).Judge(text);
}

}  // namespace kmard
