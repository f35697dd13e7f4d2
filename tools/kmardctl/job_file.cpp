#include "kmardctl/job_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/config_lookup.h"
#include "common/file_io.h"
#include "common/log_kinds.h"
#include "common/status.h"
#include "jobconfig/dlc_schema.h"
#include "jobprocess/log_job_loader.h"

namespace kmard::ctl {
namespace {

// Job files are read through the same buffer size as the loader's.
constexpr uint32_t kValueBuffer = 1024;

class Lookup {
 public:
  explicit Lookup(FILE* file) : file_(file) {}
  std::optional<std::string> Key(const char* key) {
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
  std::string header_;
  if (count > 0 && !lookup.Key(section)) complete = false;
  for (int32_t i = 0; i < count && complete; ++i) {
    JobCondition c;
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

bool Number(const std::string& text, int64_t& out) {
  int32_t value = 0;
  if (!ParseJobNumber(text.c_str(), value)) return false;
  out = value;
  return true;
}

}  // namespace

bool ReadJobFile(const std::string& path, JobFileSettings& out, std::string& error) {
  out = JobFileSettings();
  out.path = path;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + ": not a job file";
    return false;
  }
  FilePtr file(fopen(path.c_str(), "re"));
  if (!file) {
    error = path + ": " + strerror(errno);
    return false;
  }
  Lookup lookup(file.get());
  out.active = lookup.Key(dlc::kActive);
  out.name = lookup.Key(dlc::kJobName);
  out.format = lookup.Key(dlc::kLogFormat);
  out.memSize = lookup.Key(dlc::kMemSize);
  out.sampleTime = lookup.Key(dlc::kBasicSampleTime);
  out.timestamp = lookup.Key(dlc::kTimestamp);
  out.comment = lookup.Key(dlc::kComment);
  out.mechanism = lookup.Key(dlc::kLogMechanism);
  out.trigger = lookup.Key(dlc::kTriggerTime);

  const int32_t variables = lookup.Count(dlc::kSampleConditions.countKey);
  const int32_t saves = lookup.Count(dlc::kSaveConditions.countKey);
  const int32_t masters = lookup.Count(dlc::kMasterSaveConditions.countKey);
  if (variables > 0 && !lookup.Key(dlc::kSampleConditions.section)) out.complete = false;
  std::string header;
  for (int32_t i = 0; i < variables && out.complete; ++i) {
    JobVariable v;
    if (!lookup.Next(dlc::kSampleConditions.header, header) || !lookup.Next(dlc::kName, v.name) ||
        !lookup.Next(dlc::kDatapool, v.datapool) || !lookup.Next(dlc::kList, v.list) ||
        !lookup.Next(dlc::kSaveHysteresis, v.hysteresis)) {
      out.complete = false;
      break;
    }
    out.variables.push_back(v);
  }
  out.saveConditions =
      Conditions(lookup, dlc::kSaveConditions.section, dlc::kSaveConditions.header, saves, out.complete);
  out.masterConditions =
      Conditions(lookup, dlc::kMasterSaveConditions.section, dlc::kMasterSaveConditions.header, masters, out.complete);
  return true;
}

bool IsActive(const JobFileSettings& job) { return job.active && ParseDecimal(job.active->c_str()) != 0; }

bool ListJobFiles(const std::string& folder, std::vector<std::string>& names, std::string& error) {
  names.clear();
  DirPtr dir(opendir(folder.c_str()));
  if (!dir) {
    error = folder + ": " + strerror(errno);
    return false;
  }
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".dlc") != 0) continue;
    struct stat info;
    if (stat((folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    names.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(names.begin(), names.end());
  return true;
}

std::string FormatName(const std::string& stored) {
  int64_t n = 0;
  if (Number(stored, n) && IsLogFormat(n)) return LogFormatWord(static_cast<uint32_t>(n));
  return "unknown (" + stored + ")";
}

std::string MechanismName(const std::string& stored) {
  int64_t n = 0;
  if (Number(stored, n) && IsLogMechanism(n)) return LogMechanismWord(static_cast<uint32_t>(n));
  return "unknown (" + stored + ")";
}

std::string DurationText(const std::string& storedMs) {
  int64_t ms = 0;
  if (!Number(storedMs, ms)) return storedMs + " (not a number)";
  if (ms < 0) return std::to_string(ms) + " ms";
  if (ms != 0 && ms % 3600000 == 0) return std::to_string(ms / 3600000) + " h";
  if (ms != 0 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  if (ms >= 1000 && ms % 100 == 0) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) text += "." + std::to_string(ms % 1000 / 100);
    return text + " s";
  }
  return std::to_string(ms) + " ms";
}

std::string SizeText(const std::string& storedBytes) {
  int64_t bytes = 0;
  if (!Number(storedBytes, bytes)) return storedBytes + " (not a number)";
  // Stored with "%d": a negative value is the limit's 32-bit pattern.
  const uint64_t value = static_cast<uint32_t>(bytes);
  if (value != 0 && value % (1024 * 1024) == 0) return std::to_string(value / (1024 * 1024)) + " MiB";
  if (value != 0 && value % 1024 == 0) return std::to_string(value / 1024) + " KiB";
  return std::to_string(value) + " bytes";
}

std::string VariableText(const JobVariable& variable) {
  return variable.datapool + "/" + variable.list + "/" + variable.name;
}

std::string ConditionText(const JobCondition& condition) {
  std::string text = condition.datapool + "/" + condition.list + "/" + condition.variable + " " + condition.logic +
                     " " + condition.threshold;
  if (condition.hysteresis != "0") text += " (hysteresis " + condition.hysteresis + ")";
  return text;
}

}  // namespace kmard::ctl
