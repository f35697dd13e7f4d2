// The small closed sets of a log job: its file format (LFFORMAT), its log
// mechanism (LOG_MECHANISM) and the state of its DLF file in the job process.
// The numbers are what job files, bus arguments and file headers carry.
#pragma once
#include <cstdint>

namespace kmard {

enum class LogFormat : uint32_t {
  kAsciiStd = 1,
  kAsciiQv7 = 2,
  kAsciiCsv = 3,
  kZ2eBinary = 4,
  kQv9Binary = 5,
};
constexpr LogFormat kAllLogFormats[] = {LogFormat::kAsciiStd, LogFormat::kAsciiQv7, LogFormat::kAsciiCsv,
                                        LogFormat::kZ2eBinary, LogFormat::kQv9Binary};
constexpr uint32_t kFirstLogFormat = 1;
constexpr uint32_t kLastLogFormat = 5;

constexpr bool IsLogFormat(int64_t number) { return number >= kFirstLogFormat && number <= kLastLogFormat; }
constexpr bool IsAsciiFormat(LogFormat format) {
  return format == LogFormat::kAsciiStd || format == LogFormat::kAsciiQv7 || format == LogFormat::kAsciiCsv;
}
constexpr uint32_t NumberOf(LogFormat format) { return static_cast<uint32_t>(format); }

// Short word of a format as the user tools spell it ("std", "qv7", "csv",
// "z2e", "qv9"); nullptr for a number outside the set.
constexpr const char* LogFormatWord(uint32_t number) {
  constexpr const char* kWords[] = {"std", "qv7", "csv", "z2e", "qv9"};
  return IsLogFormat(number) ? kWords[number - kFirstLogFormat] : nullptr;
}

enum class LogMechanism : uint32_t {
  kTime = 1,              // a dataset every trigger time
  kTimeAndCondition = 2,  // every trigger time, if the save conditions hold then
  kConditionOrTime = 3,   // whenever the save conditions hold, at least every trigger time
  kCondition = 4,         // whenever the save conditions hold
};
constexpr uint32_t kFirstLogMechanism = 1;
constexpr uint32_t kLastLogMechanism = 4;

constexpr bool IsLogMechanism(int64_t number) { return number >= kFirstLogMechanism && number <= kLastLogMechanism; }
constexpr uint32_t NumberOf(LogMechanism mechanism) { return static_cast<uint32_t>(mechanism); }

// Word of a mechanism as the user tools spell it; nullptr outside the set.
constexpr const char* LogMechanismWord(uint32_t number) {
  constexpr const char* kWords[] = {"time", "time-and-condition", "condition-or-time", "condition"};
  return IsLogMechanism(number) ? kWords[number - kFirstLogMechanism] : nullptr;
}

// Where the job process stands with its DLF file. The job's bus methods set it
// back to kProbe after they closed, renamed or deleted the file.
enum class DlfState : uint32_t {
  kProbe = 0,     // decide between a new file with a header and continuing the file
  kHeader = 1,    // append the header
  kOpen = 2,      // open the file for the datasets
  kSampling = 3,  // sample and write datasets
};

}  // namespace kmard
