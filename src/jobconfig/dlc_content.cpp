#include "jobconfig/dlc_content.h"

#include <cstring>

#include "jobconfig/dlc_schema.h"

namespace kmard {
namespace {

// Calls visit(start, length) for every line of text, line feed included.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t length = end == std::string::npos ? text.size() - start : end - start + 1;
    visit(start, length);
    start += length;
  }
}

bool LineBeginsWith(const std::string& text, size_t start, size_t length, const char* prefix, size_t prefixLength) {
  return length >= prefixLength && text.compare(start, prefixLength, prefix, prefixLength) == 0;
}

}  // namespace

std::string KeyLine(const char* key, const std::string& value) { return std::string(key) + "=" + value; }

std::string KeyLine(const char* key, int32_t value) { return KeyLine(key, std::to_string(value)); }

std::string KeyLine(const char* key, uint32_t value) { return KeyLine(key, static_cast<int32_t>(value)); }

std::string NewJobFileText(const JobOptions& options) {
  const std::string lines[] = {
      dlc::kJobOptionsSection,
      KeyLine(dlc::kActive, 0),
      KeyLine(dlc::kJobName, options.name),
      KeyLine(dlc::kLogFormat, options.logFileFormat),
      KeyLine(dlc::kMemSize, options.memSize),
      KeyLine(dlc::kBasicSampleTime, options.basicSampleTime),
      KeyLine(dlc::kTimestamp, options.timestamp),
      dlc::kFileHeaderSection,
      KeyLine(dlc::kComment, options.comment),
      dlc::kSampleConditions.section,
      KeyLine(dlc::kSampleConditions.countKey, 0),
      dlc::kMasterSaveConditions.section,
      KeyLine(dlc::kMasterSaveConditions.countKey, 0),
      dlc::kSaveConditions.section,
      KeyLine(dlc::kLogMechanism, 1),
      KeyLine(dlc::kTriggerTime, 0),
      KeyLine(dlc::kSaveConditions.countKey, 0),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string BlockText(const char* header, int32_t number, const std::vector<std::string>& keyLines) {
  std::string text = std::string(header) + std::to_string(number) + "]\n";
  for (const std::string& line : keyLines) text += line + "\n";
  return text;
}

std::string ReplaceKeyLines(const std::string& text, const char* key, int32_t value) {
  const std::string prefix = std::string(key) + "=";
  const std::string replacement = KeyLine(key, value) + "\n";
  std::string result;
  result.reserve(text.size() + 16);
  ForEachLine(text, [&](size_t start, size_t length) {
    if (LineBeginsWith(text, start, length, prefix.data(), prefix.size())) {
      result += replacement;
    } else {
      result.append(text, start, length);
    }
  });
  return result;
}

bool InsertBeforeAnchor(const std::string& text, const char* anchor, const std::string& block, std::string* result) {
  const size_t anchorLength = strlen(anchor);
  std::string out;
  out.reserve(text.size() + block.size());
  bool found = false;
  ForEachLine(text, [&](size_t start, size_t length) {
    if (LineBeginsWith(text, start, length, anchor, anchorLength)) {
      out += block;
      found = true;
    }
    out.append(text, start, length);
  });
  if (!found) return false;
  *result = std::move(out);
  return true;
}

std::string AppendAtEnd(const std::string& text, const std::string& block) {
  std::string result = text;
  if (!result.empty() && result.back() != '\n') result += '\n';
  return result + block;
}

}  // namespace kmard
