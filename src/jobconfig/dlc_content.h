// The text of a DLC job file and the edits made to it, as pure functions on the
// whole file content. The file functions (dlc_edit.h) read, apply and write these.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kmard {

// The options a new job is created with.
struct JobOptions {
  std::string name;  // after the job name rule; stored as LFJNAME
  uint32_t logFileFormat = 0;
  uint32_t memSize = 0;
  uint32_t timestamp = 0;
  std::string comment;
  uint32_t basicSampleTime = 0;
};

// The 17 lines of a new job file. Numbers are written as signed 32-bit values,
// so 2^31 and above appear negative, as every reader of the file expects.
std::string NewJobFileText(const JobOptions& options);

// "KEY=value" for a block; the number form writes the signed 32-bit value.
std::string KeyLine(const char* key, const std::string& value);
std::string KeyLine(const char* key, uint32_t value);
std::string KeyLine(const char* key, int32_t value);

// "<header><number>]" and the key lines, each ended by a line feed.
// header is the opening part, e.g. "[SAMPLECONDITION".
std::string BlockText(const char* header, int32_t number, const std::vector<std::string>& keyLines);

// Replaces, as a whole, every line that begins with key and "=" by
// "key=value" and a line feed. Other lines keep their bytes.
std::string ReplaceKeyLines(const std::string& text, const char* key, int32_t value);

// Puts block immediately before every line whose first characters are anchor.
// Returns false (result untouched) when no line begins with anchor.
bool InsertBeforeAnchor(const std::string& text, const char* anchor, const std::string& block, std::string* result);

// Appends block at the end; a last line without its line feed gets one first,
// so that the block header stays a line of its own.
std::string AppendAtEnd(const std::string& text, const std::string& block);

}  // namespace kmard
