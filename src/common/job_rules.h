// The rules a job must meet to be stored and to start, in one place: the
// configuration methods, the job loader, the job start and `kmardctl check`
// all ask here, so that a check and a real start cannot disagree.
#pragma once
#include <cstdint>
#include <string>

#include "common/log_kinds.h"

namespace kmard {

// Spellings of a job's files and of its process on the bus.
constexpr const char* kDlcExtension = ".dlc";
constexpr const char* kDlfExtension = ".dlf";
constexpr const char* kFetchSuffix = "_tmp";      // a DLF file handed out for fetching
constexpr const char* kJobWordPrefix = "kmard_";  // name word of a job process: kmard_<job>
constexpr const char* kJobInterface = "kyr.vel.method";

// A name word fills at most 127 characters of its 128-character field.
constexpr size_t kMaxNameWord = 127;
// The job's DLF path holds at most 255 characters.
constexpr size_t kMaxDlfPath = 255;
constexpr int64_t kMinBasicSampleTime = 1;  // ms

// Job name rule, applied to the first argument of every job method and by the
// job start. A name holding ".dlc" anywhere loses its last four characters, so
// "trip" and "trip.dlc" name the same job. Returns false when the shortened name
// is empty (it would name the hidden file ".dlc") or holds a blank, or a '/', CR
// or LF (which would leave the folder or split a line).
bool ApplyJobNameRule(std::string& name);
// The same rule on a terminated name buffer, shortened in place.
bool ApplyJobNameRule(char* name);

// Datapool, list and variable names stored in a job file: no blank, '/', CR or LF.
bool IsValidStoredName(const std::string& name);

// Free text stored on one line (the comment): no CR or LF.
bool IsValidLineText(const std::string& text);

// BASIC_SAMPLE_TIME: at least 1 ms.
constexpr bool IsBasicSampleTime(int64_t ms) { return ms >= kMinBasicSampleTime; }

// TRIGGERTIME: the time-driven mechanisms (1 to 3) cannot run with 0.
constexpr bool IsUsableTriggerTime(int64_t mechanism, int64_t triggerTime) {
  return mechanism == static_cast<int64_t>(LogMechanism::kCondition) || triggerTime != 0;
}

// "kmard_<LFJNAME>": the name word of the job's process.
std::string JobNameWord(const std::string& logJobName);
// "<DlfFolder>/<LFJNAME>.dlf"
std::string JobDlfPath(const std::string& dlfFolder, const std::string& logJobName);

// Why a job process could not take its bus name or DLF file. (Its object path
// is always usable: ObjectPathOf escapes what a path cannot hold.)
enum class JobIdentityProblem {
  kNone,
  kEmpty,           // LFJNAME is empty
  kWordTooLong,     // "kmard_<LFJNAME>" longer than kMaxNameWord
  kBusName,         // "kyr.vel.kmard_<LFJNAME>" is no valid bus name
  kDlfPathTooLong,  // the DLF path longer than kMaxDlfPath
};

// Whether a job process for LFJNAME logJobName can be on the bus and write its file.
JobIdentityProblem CheckJobIdentity(const std::string& logJobName, const std::string& dlfFolder);

// The reason in words, for the user tools.
std::string DescribeJobIdentityProblem(JobIdentityProblem problem, const std::string& logJobName,
                                       const std::string& dlfFolder);

}  // namespace kmard
