// The text of a DLC job file: the options a new one is made with, its settings
// as stored, and the edits made to it, as pure functions on the whole file
// content. The file functions (dlc_edit.h) read, apply and write these; the job
// loader (jobprocess/log_job_loader.h) resolves what the file says.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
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

// The number rule of job files: true with out set when text is one whole signed
// decimal number that fits 32 bits.
bool ParseJobNumber(const char* text, int32_t& out);

// A job file's settings as stored, read with the job start's lookups and
// resolved against nothing, so that any job file can be shown.
struct JobVariable {
  std::string datapool, list, name, hysteresis;
};

struct JobCondition {
  std::string datapool, list, variable, logic, hysteresis, threshold, concatenation;
};

struct JobFileSettings {
  std::string path;
  // The values as stored; nothing when the key is missing.
  std::optional<std::string> active, name, format, memSize, sampleTime, timestamp, comment, mechanism, trigger;
  std::vector<JobVariable> variables;
  std::vector<JobCondition> masterConditions;
  std::vector<JobCondition> saveConditions;
  // Every block the three counts announce was found.
  bool complete = true;
};

// Reads the settings of an open job file (path is left empty). The blocks of a
// kind are read up to the first one with a key missing, so a huge count costs nothing.
JobFileSettings ReadJobFileSettings(FILE* file);

// ACTIVE as the configuration methods read it: a value that does not begin with
// a number counts as 0.
bool IsActive(const JobFileSettings& job);

}  // namespace kmard
