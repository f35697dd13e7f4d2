// The three ASCII dataset formats. Every dataset is one line that begins with
// CR LF: Std lists "[0x<ids>];<name>;<value>;" per included variable, QV7 ("$"
// first) and csv have one ";"-ended column per logged variable.
#include <charconv>
#include <cstring>
#include <limits>

#include "common/data_types.h"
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

bool ParseUnsigned(std::string_view text, uint64_t limit, DlfValue& value) {
  value.kind = DlfValue::Kind::kUnsigned;
  return ParseNumber(text, value.unsignedValue) && value.unsignedValue <= limit;
}

bool ParseSigned(std::string_view text, int64_t low, int64_t high, DlfValue& value) {
  value.kind = DlfValue::Kind::kSigned;
  return ParseNumber(text, value.signedValue) && value.signedValue >= low && value.signedValue <= high;
}

bool ParseReal(std::string_view text, DlfValue& value) {
  value.kind = DlfValue::Kind::kReal;
  // from_chars does not read "inf" or "nan" with a sign the way printf writes them.
  if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan") {
    value.realValue = text[0] == 'n' || text[1] == 'n' ? std::numeric_limits<double>::quiet_NaN()
                      : text[0] == '-'                  ? -std::numeric_limits<double>::infinity()
                                                        : std::numeric_limits<double>::infinity();
    return true;
  }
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
      value.kind = DlfValue::Kind::kText;
      value.bytes.assign(text);
      return true;
  }
}

bool IsText(int32_t typeId) { return typeId == kDataTypeAoByte || typeId == kDataTypeString; }

// Problems met in one dataset line: broken means its layout is not what the
// format writes (a torn last line, or damage); notes are about single values.
struct LineResult {
  DlfDataset dataset;
  std::string broken;
  std::vector<std::string> notes;
};

void ReadTimeText(std::string_view text, LineResult& result) {
  int64_t seconds = 0;
  int32_t ms = 0;
  if (ParseTimestampText(text, seconds, ms)) {
    result.dataset.hasTime = true;
    result.dataset.seconds = seconds;
    result.dataset.milliseconds = ms;
  } else {
    result.notes.push_back("time stamp not understood: \"" + std::string(text) + "\"");
  }
}

void AddValue(const DlfSegment& segment, size_t variable, std::string_view text, LineResult& result) {
  DlfValue value;
  value.variable = variable;
  if (ValueFromText(text, segment.variables[variable].typeId, value)) {
    result.dataset.values.push_back(std::move(value));
  } else {
    result.notes.push_back("value \"" + std::string(text) + "\" of " + segment.variables[variable].Title() +
                           " is not a " + segment.variables[variable].typeText);
  }
}

// The variables an Std id "<dp><list><var>" can stand for: every index is
// written with at least two hexadecimal digits, more above 255, so a long id
// may split in several ways; the name settles most of them.
std::vector<size_t> StdCandidates(const DlfSegment& segment, std::string_view hex, std::string_view name) {
  std::vector<size_t> found;
  for (size_t a = 2; a + 4 <= hex.size(); ++a) {
    for (size_t b = 2; a + b + 2 <= hex.size(); ++b) {
      uint32_t ids[3];
      const std::string_view parts[3] = {hex.substr(0, a), hex.substr(a, b), hex.substr(a + b)};
      bool ok = true;
      for (int i = 0; i < 3 && ok; ++i) {
        const auto r = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), ids[i], 16);
        ok = r.ec == std::errc() && r.ptr == parts[i].data() + parts[i].size();
      }
      if (!ok) continue;
      for (size_t v = 0; v < segment.variables.size(); ++v) {
        const DlfVariable& variable = segment.variables[v];
        if (static_cast<uint32_t>(variable.datapoolIndex) == ids[0] &&
            static_cast<uint32_t>(variable.listIndex) == ids[1] && static_cast<uint32_t>(variable.varIndex) == ids[2] &&
            variable.name == name) {
          found.push_back(v);
        }
      }
    }
  }
  return found;
}

LineResult ReadStdLine(const DlfSegment& segment, std::string_view line) {
  LineResult result;
  size_t p = 0;
  if (segment.timestamp || line.substr(0, 3) != "[0x") {
    const size_t end = line.find(';');
    if (end == kNone) {
      result.broken = "no time stamp field";
      return result;
    }
    ReadTimeText(line.substr(0, end), result);
    p = end + 1;
  }
  if (p == line.size()) result.broken = "no variable";
  while (p < line.size()) {
    const std::string_view rest = line.substr(p);
    const size_t close = rest.find("];");
    if (rest.substr(0, 3) != "[0x" || close == kNone || close < 9) {
      result.broken = "entry " + std::to_string(result.dataset.values.size() + 1) + " is no \"[0x...];\" id";
      return result;
    }
    const std::string_view hex = rest.substr(3, close - 3);
    const size_t nameEnd = rest.find(';', close + 2);
    if (nameEnd == kNone) {
      result.broken = "entry " + std::string(rest.substr(0, close + 1)) + " has no name";
      return result;
    }
    const std::string_view name = rest.substr(close + 2, nameEnd - close - 2);
    // A value ends at the first ";" that ends the line or precedes the next id:
    // text values may themselves hold ";".
    size_t valueEnd = nameEnd + 1;
    while (true) {
      valueEnd = rest.find(';', valueEnd);
      if (valueEnd == kNone || valueEnd + 1 == rest.size() || rest.substr(valueEnd + 1, 3) == "[0x") break;
      ++valueEnd;
    }
    if (valueEnd == kNone) {
      result.broken = "entry " + std::string(rest.substr(0, close + 1)) + " has no value";
      return result;
    }
    const std::string_view text = rest.substr(nameEnd + 1, valueEnd - nameEnd - 1);
    const std::vector<size_t> candidates = StdCandidates(segment, hex, name);
    if (candidates.size() == 1) {
      AddValue(segment, candidates[0], text, result);
    } else {
      result.notes.push_back("entry [0x" + std::string(hex) + "];" + std::string(name) + " " +
                             (candidates.empty() ? "names no variable of the header"
                                                 : "may be any of " + std::to_string(candidates.size()) +
                                                       " variables of the header") +
                             ": value not attributed");
    }
    p += valueEnd + 1;
  }
  return result;
}

// How the columns of a QV7 or csv dataset map to the segment's variables.
struct ColumnLayout {
  bool dollar = false;              // QV7: "$" after the CR LF
  bool secondsSince2000 = false;    // QV7 time stamps
  std::vector<size_t> variableOf;   // per column
  size_t textColumn = kNone;        // the only text column, which may hold ";"
};

// Splits "a;b;c;" into its fields; false when the text does not end with ";".
bool SplitFields(std::string_view text, std::vector<std::string_view>& fields) {
  fields.clear();
  while (!text.empty()) {
    const size_t end = text.find(';');
    if (end == kNone) return false;
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return true;
}

struct Line {
  size_t pos;              // of its CR LF
  std::string_view text;   // after the CR LF
  bool last;               // ends the file, without a line end
};

ColumnLayout LayoutOf(Scan& scan, DlfSegment& segment, const std::vector<Line>& lines) {
  ColumnLayout layout;
  layout.dollar = segment.format == 2;
  layout.secondsSince2000 = segment.format == 2;
  const size_t count = segment.variables.size();
  for (size_t i = 0; i < count; ++i) layout.variableOf.push_back(i);
  // A header lists the variables grouped by datapool, in job order within each
  // group, while the columns follow the job order (as a csv title line does).
  bool oneDatapool = true;
  for (const DlfVariable& variable : segment.variables) {
    oneDatapool = oneDatapool && variable.datapoolIndex == segment.variables[0].datapoolIndex;
  }
  if (!oneDatapool) {
    // The job order is the one interleaving of the groups that the values fit.
    const size_t timeFields = segment.timestamp ? 1 : 0;
    std::vector<std::vector<std::string_view>> rows;
    std::vector<std::string_view> fields;
    for (const Line& line : lines) {
      std::string_view text = line.text;
      if (layout.dollar && !text.empty() && text[0] == '$') text.remove_prefix(1);
      if (SplitFields(text, fields) && fields.size() == timeFields + count) {
        rows.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(timeFields), fields.end());
      }
    }
    std::vector<size_t> order;
    const int orders = InferColumnOrder(segment.variables, rows, order);
    if (orders == 1) {
      layout.variableOf = order;
    } else {
      scan.Report(segment.offset, "the columns follow the job's order of variables, which a header with variables "
                                  "of several datapools does not record, and the values fit " +
                                      std::string(orders == 0 ? "no" : "more than one") + " order: the " +
                                      std::to_string(count) + " columns are not attributed to variables");
      std::vector<DlfVariable> columns(count);
      for (size_t i = 0; i < count; ++i) columns[i].name = "column " + std::to_string(i + 1);
      segment.variables = std::move(columns);
    }
  }
  size_t textColumns = 0;
  for (size_t i = 0; i < count; ++i) {
    if (IsText(segment.variables[layout.variableOf[i]].typeId)) {
      ++textColumns;
      layout.textColumn = i;
    }
  }
  if (textColumns != 1) layout.textColumn = kNone;
  return layout;
}

// A csv title line written after the last dataset (a restart) starts on a line
// of its own; in files of earlier versions it has no line end of its own and
// follows that dataset's last column directly. Returns where it starts in line, or kNone.
size_t GluedTitleAt(const DlfSegment& segment, std::string_view line) {
  DlfSegment probe;
  if (ReadTitleLine(line, probe) > 0) return 0;
  std::vector<std::string_view> fields;
  const size_t expected = (segment.timestamp ? 1 : 0) + segment.variables.size();
  if (!SplitFields(line, fields) || fields.size() <= expected) return kNone;
  const size_t at = static_cast<size_t>(fields[expected].data() - line.data());
  return ReadTitleLine(line.substr(at), probe) > 0 ? at : kNone;
}

LineResult ReadColumnLine(const DlfSegment& segment, const ColumnLayout& layout, std::string_view line) {
  LineResult result;
  if (layout.dollar) {
    if (line.substr(0, 1) != "$") {
      result.broken = "no \"$\" mark";
      return result;
    }
    line.remove_prefix(1);
  }
  std::vector<std::string_view> fields;
  const bool whole = SplitFields(line, fields);
  const size_t timeFields = segment.timestamp ? 1 : 0;
  const size_t expected = timeFields + segment.variables.size();
  if (whole && fields.size() > expected && layout.textColumn != kNone) {
    // The one text column took the surplus separators.
    const size_t first = timeFields + layout.textColumn;
    const size_t surplus = fields.size() - expected;
    const char* begin = fields[first].data();
    const char* end = fields[first + surplus].data() + fields[first + surplus].size();
    fields[first] = std::string_view(begin, static_cast<size_t>(end - begin));
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(first + 1),
                 fields.begin() + static_cast<std::ptrdiff_t>(first + 1 + surplus));
  }
  if (!whole || fields.size() != expected) {
    result.broken = std::to_string(fields.size()) + (whole ? "" : " whole") + " fields where " +
                    std::to_string(expected) + " are expected";
    return result;
  }
  if (segment.timestamp) {
    if (layout.secondsSince2000) {
      uint32_t seconds = 0;
      if (ParseNumber(fields[0], seconds)) {
        result.dataset.hasTime = true;
        result.dataset.seconds = kSecondsTo2000 + seconds;
      } else {
        result.notes.push_back("time stamp not understood: \"" + std::string(fields[0]) + "\"");
      }
    } else {
      ReadTimeText(fields[0], result);
    }
  }
  for (size_t i = 0; i < segment.variables.size(); ++i) {
    const std::string_view text = fields[timeFields + i];
    if (!text.empty()) AddValue(segment, layout.variableOf[i], text, result);
  }
  return result;
}

}  // namespace

SegmentEnd ReadAsciiDatasets(Scan& scan, size_t pos, DlfSegment& segment) {
  const std::string_view bytes = scan.bytes;
  const bool std = segment.format == 1;
  // The segment's lines, up to the next header.
  std::vector<Line> lines;
  SegmentEnd segmentEnd{bytes.size(), false};
  while (pos < bytes.size()) {
    if (scan.StartsWith(pos, kHeaderStart)) {
      segmentEnd = {pos, false};
      break;
    }
    if (!scan.StartsWith(pos, kLineEnd)) {
      // Only after a damaged line: skip to the next line.
      const size_t next = scan.LineEnd(pos);
      scan.Report(pos, std::to_string(next - pos) + " bytes that belong to no dataset skipped");
      pos = next;
      continue;
    }
    const size_t start = pos + kLineEnd.size();
    const size_t end = scan.LineEnd(start);
    Line line{pos, bytes.substr(start, end - start), end == bytes.size()};
    const size_t titleAt = segment.format == 3 ? GluedTitleAt(segment, line.text) : kNone;
    if (titleAt != kNone) {
      if (titleAt > 0) {
        line.text = line.text.substr(0, titleAt);
        line.last = false;
        lines.push_back(line);
      }
      segmentEnd = {start + titleAt, true};
      break;
    }
    lines.push_back(line);
    pos = end;
  }
  ColumnLayout layout;
  if (!std) layout = LayoutOf(scan, segment, lines);
  for (const Line& line : lines) {
    LineResult result = std ? ReadStdLine(segment, line.text) : ReadColumnLine(segment, layout, line.text);
    if (!result.broken.empty() && line.last) {
      scan.ReportTorn(line.pos, "the file ends inside a dataset (" + result.broken + "): " +
                                    std::to_string(bytes.size() - line.pos) + " bytes not decoded");
      break;
    }
    if (!result.broken.empty()) {
      scan.Report(line.pos, "dataset not decoded: " + result.broken);
      continue;
    }
    for (const std::string& note : result.notes) scan.Report(line.pos, note);
    result.dataset.offset = line.pos;
    segment.datasets.push_back(std::move(result.dataset));
  }
  return segmentEnd;
}

}  // namespace kmard::dlfscan
