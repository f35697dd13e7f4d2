// The two header kinds: the block from "LOGFILE_HEADER" to "DATASTART" with its
// variable table, and the csv column title line.
#include <charconv>
#include <string>

#include "common/data_types.h"
#include "dlfread/dlf_scan.h"

namespace kmard::dlfscan {
namespace {

// On a mismatch text is left as it was, so the caller can try the next prefix.
bool TakePrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // All of text must be a number: "12" parses, while "", "12a" and a value outside T's range fail.
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// "NN;name" of the dlf::kKeyDatapool and dlf::kKeyList lines.
bool ParseIndexAndName(std::string_view text, int32_t& index, std::string& name) {
  // The name is everything after the first ';', further semicolons included.
  const size_t semicolon = text.find(';');
  if (semicolon == kNone || !ParseNumber(text.substr(0, semicolon), index)) return false;
  name.assign(text.substr(semicolon + 1));
  return true;
}

// "NN;name;Type:type;Size:size;Unit:unit" of a dlf::kKeyVariable line.
bool ParseVariable(std::string_view text, DlfVariable& variable) {
  const size_t semicolon = text.find(';');
  // Each marker is searched after the one before, so the name runs from the first ';' to the first
  // type marker after it, and the markers must come in the order type, size, unit.
  const size_t type = text.find(dlf::kVarType, semicolon == kNone ? 0 : semicolon);
  const size_t size = text.find(dlf::kVarSize, type == kNone ? 0 : type);
  const size_t unit = text.find(dlf::kVarUnit, size == kNone ? 0 : size);
  if (semicolon == kNone || type == kNone || size == kNone || unit == kNone) return false;
  if (!ParseNumber(text.substr(0, semicolon), variable.varIndex)) return false;
  variable.name.assign(text.substr(semicolon + 1, type - semicolon - 1));
  variable.typeText.assign(text.substr(type + dlf::kVarType.size(), size - type - dlf::kVarType.size()));
  // Copied so the same text can also be handed to the type lookup as a C string.
  const std::string sizeText(text.substr(size + dlf::kVarSize.size(), unit - size - dlf::kVarSize.size()));
  if (!ParseNumber(std::string_view(sizeText), variable.size)) return false;
  variable.unit.assign(text.substr(unit + dlf::kVarUnit.size()));
  // The same resolution the logger applied to the list file's type text.
  variable.typeId = ms32_GetDataTypeId(variable.typeText.c_str(), sizeText.c_str());
  // An unresolved type keeps the variable in the segment; the caller reports that its values
  // cannot be decoded.
  if (variable.typeId == kDataTypeInvalid) variable.typeId = kDataTypeUnknown;
  return true;
}

}  // namespace

bool ReadHeaderBlock(Scan& scan, std::string_view block, uint64_t offset, DlfSegment& segment) {
  segment.offset = offset;
  // Parsing starts just after the header start marker, which the block is expected to begin with.
  size_t pos = kHeaderStart.size();
  // Starting at -1 makes a variable line that comes before any datapool or list line not
  // understood.
  int32_t datapoolIndex = -1;
  std::string datapool;
  int32_t listIndex = -1;
  std::string list;
  while (true) {
    const size_t end = block.find(kLineEnd, pos);
    // A last line with no line end means the block is not whole; the torn report carries the
    // block's start offset, not the line's.
    if (end == kNone) {
      scan.ReportTorn(offset, "the file ends inside a header");
      return false;
    }
    std::string_view line = block.substr(pos, end - pos);
    const uint64_t lineStart = offset + pos;
    pos = end + kLineEnd.size();
    // Only an exact "DATASTART" line ends the block; any fields read before it stay in segment.
    if (line == dlf::kDataStartWord) return true;
    bool understood = true;
    if (TakePrefix(line, dlf::kKeyLogFile)) {
      segment.jobName.assign(line);
    } else if (TakePrefix(line, dlf::kKeyLogFileFormat)) {
      understood = ParseNumber(line, segment.format);
    } else if (TakePrefix(line, dlf::kKeyComment)) {
      segment.comment.assign(line);
    } else if (TakePrefix(line, dlf::kKeyMaxSize)) {
      // Written as a signed number: sizes from 2 GiB on come out negative.
      int64_t size = 0;
      understood = ParseNumber(line, size);
      // The cast brings the wrapped value back: "-2147483648" is stored as 2147483648, i.e. 2 GiB.
      segment.maxSize = static_cast<uint32_t>(size);
    } else if (TakePrefix(line, dlf::kKeyDateTime)) {
      segment.dateTime.assign(line);
    } else if (line == dlf::kFileInfoLine) {
    } else if (TakePrefix(line, dlf::kKeyTimestamp)) {
      // Only "1" turns timestamps on; any other text turns them off without a report.
      segment.timestamp = line == "1";
    } else if (TakePrefix(line, dlf::kKeyDatapool)) {
      understood = ParseIndexAndName(line, datapoolIndex, datapool);
    } else if (TakePrefix(line, dlf::kKeyList)) {
      understood = ParseIndexAndName(line, listIndex, list);
    } else if (TakePrefix(line, dlf::kKeyVariable)) {
      DlfVariable variable;
      // Each variable takes the datapool and list of the latest such lines above it.
      understood = ParseVariable(line, variable) && datapoolIndex >= 0 && listIndex >= 0;
      if (understood) {
        variable.datapool = datapool;
        variable.datapoolIndex = datapoolIndex;
        variable.list = list;
        variable.listIndex = listIndex;
        if (variable.typeId == kDataTypeUnknown) {
          scan.Report(lineStart, "variable " + variable.Title() + ": unknown type \"" + variable.typeText +
                                     "\" of size " + std::to_string(variable.size) + ", its values cannot be decoded");
        }
        segment.variables.push_back(std::move(variable));
      }
    } else {
      understood = false;
    }
    // A line not understood is reported and skipped; reading goes on to the next line.
    if (!understood) scan.Report(lineStart, "header line not understood: \"" + std::string(line) + "\"");
  }
}

size_t ReadTitleLine(std::string_view text, DlfSegment& segment) {
  const size_t length = text.size();
  // Built apart so segment is untouched whenever 0 is returned.
  DlfSegment read;
  read.format = 3;
  if (TakePrefix(text, dlf::kTitleTimestamp)) read.timestamp = true;
  // A further "Timestamp;" starts the title line of a restart that wrote no dataset.
  while (!text.empty() && !(read.timestamp && text.substr(0, dlf::kTitleTimestamp.size()) == dlf::kTitleTimestamp)) {
    const size_t end = text.find(';');
    if (end == kNone) return 0;
    std::string_view title = text.substr(0, end);
    text.remove_prefix(end + 1);
    const size_t first = title.find(dlf::kTitleLevel);
    const size_t second = first == kNone ? kNone : title.find(dlf::kTitleLevel, first + dlf::kTitleLevel.size());
    const size_t unit = second == kNone ? kNone : title.rfind(" [");
    // Each title must end in ']' after a " [" that lies past the second separator; for "pool > dyn
    // > speed [km/h]" the fields come out as pool, dyn, speed and km/h.
    if (unit == kNone || unit < second + 3 || title.back() != ']') return 0;
    DlfVariable variable;
    variable.datapool.assign(title.substr(0, first));
    variable.list.assign(title.substr(first + 3, second - first - 3));
    variable.name.assign(title.substr(second + 3, unit - second - 3));
    variable.unit.assign(title.substr(unit + 2, title.size() - unit - 3));
    read.variables.push_back(std::move(variable));
  }
  // A bare "Timestamp;" with no column is not a title line.
  if (read.variables.empty()) return 0;
  // The file offset set by the caller is kept.
  read.offset = segment.offset;
  segment = std::move(read);
  // The bytes used: all of text, or up to a following "Timestamp;".
  return length - text.size();
}

}  // namespace kmard::dlfscan
