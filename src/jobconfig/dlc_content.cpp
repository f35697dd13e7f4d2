/*
 * Builds the text of a new job file, edits job file text line by line, and reads a job file's
 * settings back. The text edits work on whole lines found by ForEachLine: one replaces every line
 * of a key, one inserts a block before every line that starts with an anchor. Reading goes through
 * Lookup: a section's key is looked up first, then each block's keys in a fixed order through
 * Next. One completeness flag runs through the reading of the sample variables, the save
 * conditions and the master save conditions, so the first missing key stops all later blocks.
 */
#include "jobconfig/dlc_content.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/config_lookup.h"
#include "common/status.h"
#include "jobconfig/dlc_schema.h"

namespace kmard {
namespace {

// Calls visit(start, length) for every line of text, line feed included.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The line feed belongs to its line, and a last line without one runs to the end: "a\nbc"
    // gives (0,2) and (2,2); empty text gives no call.
    size_t length = end == std::string::npos ? text.size() - start : end - start + 1;
    visit(start, length);
    start += length;
  }
}

bool LineBeginsWith(const std::string& text, size_t start, size_t length, const char* prefix, size_t prefixLength) {
  // The length check keeps the prefix inside this line, so it cannot match across into the next.
  return length >= prefixLength && text.compare(start, prefixLength, prefix, prefixLength) == 0;
}

// Job files are read through the same buffer size as the job start's.
constexpr uint32_t kValueBuffer = 1024;

class Lookup {
 public:
  explicit Lookup(FILE* file) : file_(file) {}
  std::optional<std::string> Key(const char* key) {
    // Any status other than OK counts as a missing key.
    if (ms32_GetConfigValue(file_, key, value_, kValueBuffer) != kStatusOk) return std::nullopt;
    return std::string(value_);
  }
  bool Next(const char* key, std::string& out) {
    if (ms32_GetNextConfigValue(file_, key, value_, kValueBuffer) != kStatusOk) return false;
    out = value_;
    return true;
  }
  // A count key as the loader reads it; 0 when missing or not a number.
  int32_t Count(const char* key) {
    int32_t count = 0;
    auto text = Key(key);
    // A negative or unparsable count becomes 0, so no blocks are read.
    if (!text || !ParseJobNumber(text->c_str(), count) || count < 0) return 0;
    return count;
  }

 private:
  FILE* file_;
  char value_[kValueBuffer];
};

// Reads up to count condition blocks of one section; stops at the first missing key,
// so a huge count costs nothing.
std::vector<JobCondition> Conditions(Lookup& lookup, const char* section, const char* header, int32_t count,
                                     bool& complete) {
  std::vector<JobCondition> conditions;
  // Takes each block's header value, which is read only to move past it and is then dropped.
  std::string header_;
  if (count > 0 && !lookup.Key(section)) complete = false;
  // complete is shared with the caller: once an earlier section failed, this one reads nothing.
  for (int32_t i = 0; i < count && complete; ++i) {
    JobCondition c;
    // A block needs all eight keys in this order; the first one missing ends the reading with
    // complete false.
    if (!lookup.Next(header, header_) || !lookup.Next(dlc::kVariableName, c.variable) ||
        !lookup.Next(dlc::kDatapool, c.datapool) || !lookup.Next(dlc::kList, c.list) ||
        !lookup.Next(dlc::kLogic, c.logic) || !lookup.Next(dlc::kHysteresis, c.hysteresis) ||
        !lookup.Next(dlc::kThreshold, c.threshold) || !lookup.Next(dlc::kConcatenation, c.concatenation)) {
      complete = false;
      break;
    }
    conditions.push_back(c);
  }
  return conditions;
}

}  // namespace

std::string KeyLine(const char* key, const std::string& value) { return std::string(key) + "=" + value; }

std::string KeyLine(const char* key, int32_t value) { return KeyLine(key, std::to_string(value)); }

// Values above INT32_MAX come out negative: 4294967295 is written as "-1".
std::string KeyLine(const char* key, uint32_t value) { return KeyLine(key, static_cast<int32_t>(value)); }

std::string NewJobFileText(const JobOptions& options) {
  // A new job starts inactive with all three block counts at 0; the lines are written in the order
  // listed.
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
  // header supplies the text up to the number: "[X" and 3 give "[X3]".
  std::string text = std::string(header) + std::to_string(number) + "]\n";
  for (const std::string& line : keyLines) text += line + "\n";
  return text;
}

// The prefix includes '=', so "Active" does not match an "ActiveX=" line; every matching line is
// replaced, duplicates too, and each replacement ends with a line feed.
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
    // The block goes before every line that begins with anchor, not just the first; text is left
    // untouched when none does.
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
  // A missing final line feed is added so the block starts its own line; empty text takes the
  // block as is.
  if (!result.empty() && result.back() != '\n') result += '\n';
  return result + block;
}

bool ParseJobNumber(const char* text, int32_t& out) {
  // One optional sign followed by a digit is required, so "", " 5" and "+-3" are refused; strtoll
  // would skip leading blanks.
  const char* digits = text + ((*text == '-' || *text == '+') ? 1 : 0);
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  // errno was cleared before strtoll so that overflow shows; "12x" fails at end, and "3000000000"
  // is out of range.
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

JobFileSettings ReadJobFileSettings(FILE* file) {
  JobFileSettings settings;
  Lookup lookup(file);
  // Each setting is nullopt when its key is missing.
  settings.active = lookup.Key(dlc::kActive);
  settings.name = lookup.Key(dlc::kJobName);
  settings.format = lookup.Key(dlc::kLogFormat);
  settings.memSize = lookup.Key(dlc::kMemSize);
  settings.sampleTime = lookup.Key(dlc::kBasicSampleTime);
  settings.timestamp = lookup.Key(dlc::kTimestamp);
  settings.comment = lookup.Key(dlc::kComment);
  settings.mechanism = lookup.Key(dlc::kLogMechanism);
  settings.trigger = lookup.Key(dlc::kTriggerTime);

  const int32_t variables = lookup.Count(dlc::kSampleConditions.countKey);
  const int32_t saves = lookup.Count(dlc::kSaveConditions.countKey);
  const int32_t masters = lookup.Count(dlc::kMasterSaveConditions.countKey);
  // Sample blocks need five keys each, read like the condition blocks.
  if (variables > 0 && !lookup.Key(dlc::kSampleConditions.section)) settings.complete = false;
  std::string header;
  for (int32_t i = 0; i < variables && settings.complete; ++i) {
    JobVariable v;
    if (!lookup.Next(dlc::kSampleConditions.header, header) || !lookup.Next(dlc::kName, v.name) ||
        !lookup.Next(dlc::kDatapool, v.datapool) || !lookup.Next(dlc::kList, v.list) ||
        !lookup.Next(dlc::kSaveHysteresis, v.hysteresis)) {
      settings.complete = false;
      break;
    }
    settings.variables.push_back(v);
  }
  // Save conditions are read before master ones; after a broken sample block both lists stay
  // empty.
  settings.saveConditions =
      Conditions(lookup, dlc::kSaveConditions.section, dlc::kSaveConditions.header, saves, settings.complete);
  settings.masterConditions = Conditions(lookup, dlc::kMasterSaveConditions.section, dlc::kMasterSaveConditions.header,
                                         masters, settings.complete);

  return settings;
}

// Active only when the key is present and its value parses to a non-zero number.
bool IsActive(const JobFileSettings& job) { return job.active && ParseDecimal(job.active->c_str()) != 0; }

}  // namespace kmard
