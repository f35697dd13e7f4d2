#include "kmardctl/dlc_diagnosis.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/config_lookup.h"
#include "common/data_types.h"
#include "common/job_rules.h"
#include "common/operator_codes.h"
#include "common/status.h"
#include "datapool/catalog.h"
#include "jobconfig/dlc_schema.h"
#include "jobprocess/log_job_loader.h"
#include "logformat/log_job.h"

namespace kmard::ctl {
namespace {

// The loader reads every job file line through a buffer of this size.
constexpr uint32_t kValueBuffer = 1024;

}  // namespace

JobFileDiagnosis::JobFileDiagnosis(FILE* file, DatapoolCatalog* catalog)
    : file_(file), catalog_(catalog), resolveNames_(catalog != nullptr) {
  rewind(file_);
  std::string line;
  long offset = 0;
  for (int c; (c = fgetc(file_)) != EOF; ++offset) {
    if (c == '\n') {
      lineEnds_.push_back(offset);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  lines_.push_back(line);
  rewind(file_);
}

int JobFileDiagnosis::LineAt(long position) const {
  // The lookup has just read the piece that ends at position.
  const long last = position - 1;
  return static_cast<int>(std::lower_bound(lineEnds_.begin(), lineEnds_.end(), last) - lineEnds_.begin()) + 1;
}

bool JobFileDiagnosis::Find(const char* key) {
  if (ms32_GetConfigValue(file_, key, value_, kValueBuffer) != kStatusOk) return false;
  line_ = LineAt(ftell(file_));
  return true;
}

bool JobFileDiagnosis::FindNext(const char* key) {
  if (ms32_GetNextConfigValue(file_, key, value_, kValueBuffer) != kStatusOk) return false;
  line_ = LineAt(ftell(file_));
  return true;
}

bool JobFileDiagnosis::Key(const char* key, int& line, std::string& value) {
  if (!Find(key)) return false;
  line = line_;
  value = value_;
  return true;
}

void JobFileDiagnosis::LoadProblem(int line, const std::string& text) {
  Add(line, text);
  ++loadProblems_;
}

std::string JobFileDiagnosis::Shown(const char* key) const { return std::string(key) + "=" + value_; }

void JobFileDiagnosis::MissingInBlock(const char* key, int blockLine) {
  const std::string& header = lines_[static_cast<size_t>(blockLine - 1)];
  LoadProblem(blockLine, header + ": no " + key + " line follows");
}

std::vector<Problem> JobFileDiagnosis::Problems() const {
  std::vector<Problem> sorted = problems_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Problem& a, const Problem& b) { return a.line < b.line; });
  return sorted;
}

void JobFileDiagnosis::CheckActive() {
  if (!Find(dlc::kActive)) {
    Add(0, "ACTIVE is missing: the file counts as corrupted");
  } else if (ParseDecimal(value_) != 0) {
    Add(line_, Shown(dlc::kActive) + ": the job is marked as running; stopping it resets the mark");
  }
}

bool JobFileDiagnosis::Number(const char* key, int32_t& value, bool required) {
  if (!Find(key)) {
    if (required) LoadProblem(0, std::string(key) + " is missing");
    return false;
  }
  if (!ParseJobNumber(value_, value)) {
    LoadProblem(line_, Shown(key) + ": not a whole number");
    return false;
  }
  return true;
}

// The count of a block kind: its value, 0 when an optional count is missing, -1 when it is unusable.
int32_t JobFileDiagnosis::CountKey(const char* key, bool required, int& line) {
  int32_t count = 0;
  line = 0;
  if (!Number(key, count, required)) return Find(key) || required ? -1 : 0;
  line = line_;
  if (count < 0) {
    LoadProblem(line_, Shown(key) + ": a count cannot be negative");
    return -1;
  }
  return count;
}

void JobFileDiagnosis::CheckOptions() {
  if (!Find(dlc::kJobName)) {
    LoadProblem(0, "LFJNAME is missing");
  } else if (strlen(value_) > kJobTextLength) {
    LoadProblem(line_, "LFJNAME is longer than " + std::to_string(kJobTextLength) + " characters");
  }
  int32_t value = 0;
  if (Number(dlc::kLogFormat, value, true) && !IsLogFormat(value)) {
    LoadProblem(line_, Shown(dlc::kLogFormat) + ": not a log file format (1 to 5)");
  }
  // Settings the loader takes but with which the job logs nothing, or less
  // than asked for, are warnings: the job starts.
  if (Number(dlc::kMemSize, value, true) && value == 0) {
    Add(line_, Shown(dlc::kMemSize) + ": the job logs nothing: no dataset fits a log file limit of 0 bytes", true);
  }
  int32_t sampleTime = 0;
  const bool sampleKnown = Number(dlc::kBasicSampleTime, sampleTime, true);
  if (sampleKnown && !IsBasicSampleTime(sampleTime)) {
    LoadProblem(line_, Shown(dlc::kBasicSampleTime) + ": the basic sample time must be at least 1 ms");
  }
  Number(dlc::kTimestamp, value, true);
  int32_t mechanism = NumberOf(LogMechanism::kTime);
  bool mechanismKnown = !Find(dlc::kLogMechanism);
  if (!mechanismKnown && Number(dlc::kLogMechanism, mechanism, true)) {
    if (!IsLogMechanism(mechanism)) {
      LoadProblem(line_, Shown(dlc::kLogMechanism) + ": not a log mechanism (1 to 4)");
    } else {
      mechanismKnown = true;
    }
  }
  int32_t trigger = 0;
  const bool triggerPresent = Find(dlc::kTriggerTime);
  if (triggerPresent && !Number(dlc::kTriggerTime, trigger, true)) return;
  if (mechanismKnown && !IsUsableTriggerTime(mechanism, trigger)) {
    LoadProblem(triggerPresent ? line_ : 0, std::string(triggerPresent ? "TRIGGERTIME=0" : "TRIGGERTIME is missing") +
                                                ": log mechanism " + std::to_string(mechanism) +
                                                " needs a trigger time");
  }
  // The job never writes more often than it samples.
  if (triggerPresent && trigger > 0 && sampleKnown && IsBasicSampleTime(sampleTime) && trigger < sampleTime &&
      mechanism != NumberOf(LogMechanism::kCondition)) {
    Add(line_,
        Shown(dlc::kTriggerTime) + ": below the basic sample time of " + std::to_string(sampleTime) +
            " ms: datasets come every " + std::to_string(sampleTime) + " ms at most",
        true);
  }
}

std::string JobFileDiagnosis::ListProblem(int32_t poolIndex, const std::string& pool, const std::string& list) const {
  std::string owners;
  for (int32_t other = 0; other < gs32_datapool_get_pool_count(*catalog_); ++other) {
    const DatapoolEntry* entry = nullptr;
    if (other == poolIndex || gs32_datapool_get_list_index(*catalog_, other, list.c_str()) < 0 ||
        gs32_datapool_get_pool(*catalog_, other, &entry) != kStatusOk) {
      continue;
    }
    owners += std::string(owners.empty() ? "" : ", ") + entry->name;
  }
  std::string text = "LIST=" + list + ": datapool " + pool + " has no list of this name";
  if (!owners.empty()) text += " (it is a list of datapool " + owners + ")";
  return text;
}

// Reads DATAPOOL and LIST after the variable's name and resolves all three as
// the loader does. False only when a key is missing, so that the walk cannot go on.
bool JobFileDiagnosis::CheckVariable(const char* nameKey, const std::string& name, int nameLine, int blockLine) {
  const std::string shownName = std::string(nameKey) + "=" + name;
  if (!FindNext(dlc::kDatapool)) {
    MissingInBlock(dlc::kDatapool, blockLine);
    return false;
  }
  const std::string pool = value_;
  const int32_t poolIndex = resolveNames_ ? gs32_datapool_get_pool_index(*catalog_, pool.c_str()) : -1;
  if (resolveNames_ && poolIndex < 0) LoadProblem(line_, "DATAPOOL=" + pool + ": no datapool of this name");
  if (!FindNext(dlc::kList)) {
    MissingInBlock(dlc::kList, blockLine);
    return false;
  }
  const std::string list = value_;
  if (poolIndex < 0) return true;
  const int32_t listIndex = gs32_datapool_get_list_index(*catalog_, poolIndex, list.c_str());
  if (listIndex < 0) {
    LoadProblem(line_, ListProblem(poolIndex, pool, list));
    return true;
  }
  const std::string where = pool + "/" + list;
  const int32_t varIndex = gs32_datapool_get_var_index(*catalog_, poolIndex, listIndex, name.c_str());
  if (varIndex < 0) {
    const DatapoolEntry* entry = nullptr;
    gs32_datapool_get_pool(*catalog_, poolIndex, &entry);
    if (entry != nullptr && entry->lists[static_cast<size_t>(listIndex)].varCount == 0) {
      LoadProblem(nameLine, shownName + ": list " + where + " holds no variables (its list file could not be loaded)");
    } else {
      LoadProblem(nameLine, shownName + ": list " + where + " has no variable of this name");
    }
    return true;
  }
  VarDescriptor descriptor;
  if (gs32_datapool_get_var_info(*catalog_, poolIndex, listIndex, varIndex, &descriptor) != kStatusOk ||
      descriptor.size < 0) {
    LoadProblem(nameLine, shownName + ": list " + where + " describes it without a usable size");
    return true;
  }
  if (descriptor.typeId == kDataTypeUnknown) {
    problems_.push_back({nameLine,
                         shownName + ": " + where + " gives it no known data type (TYPE=" + descriptor.typeText +
                             ", SIZE=" + std::to_string(descriptor.size) +
                             "); the job starts, but the log file writers refuse the variable",
                         true});
  }
  const int32_t width = static_cast<int32_t>(FixedSizeOf(descriptor.typeId));
  if (width != 0 && width != descriptor.size) {
    LoadProblem(nameLine, shownName + ": " + descriptor.typeText + " of " + std::to_string(descriptor.size) +
                              " bytes in " + where + "; a value of this type takes " + std::to_string(width));
  }
  return true;
}

bool JobFileDiagnosis::CheckSampleBlock(int blockLine) {
  if (!FindNext(dlc::kName)) {
    MissingInBlock(dlc::kName, blockLine);
    return false;
  }
  const std::string name = value_;
  const int nameLine = line_;
  if (name.size() > kJobTextLength) LoadProblem(line_, "NAME is longer than 256 characters");
  if (!CheckVariable(dlc::kName, name, nameLine, blockLine)) return false;
  if (!FindNext(dlc::kSaveHysteresis)) {
    MissingInBlock(dlc::kSaveHysteresis, blockLine);
    return false;
  }
  int32_t value = 0;
  if (!ParseJobNumber(value_, value)) LoadProblem(line_, Shown(dlc::kSaveHysteresis) + ": not a whole number");
  return true;
}

bool JobFileDiagnosis::CheckConditionBlock(int blockLine) {
  if (!FindNext(dlc::kVariableName)) {
    MissingInBlock(dlc::kVariableName, blockLine);
    return false;
  }
  const std::string name = value_;
  const int nameLine = line_;
  if (name.size() > kJobTextLength) LoadProblem(line_, "VARIABLENAME is longer than 256 characters");
  if (!CheckVariable(dlc::kVariableName, name, nameLine, blockLine)) return false;
  if (!FindNext(dlc::kLogic)) {
    MissingInBlock(dlc::kLogic, blockLine);
    return false;
  }
  if (ms32_LogicOperatorCode(value_) == 0) {
    LoadProblem(line_, Shown(dlc::kLogic) + ": not a comparison (!=, ==, <=, >=)");
  }
  for (const char* key : {dlc::kHysteresis, dlc::kThreshold}) {
    if (!FindNext(key)) {
      MissingInBlock(key, blockLine);
      return false;
    }
    int32_t value = 0;
    if (!ParseJobNumber(value_, value)) LoadProblem(line_, Shown(key) + ": not a whole number");
  }
  if (!FindNext(dlc::kConcatenation)) {
    MissingInBlock(dlc::kConcatenation, blockLine);
    return false;
  }
  if (ms32_ConcatOperatorCode(value_) == 0) {
    LoadProblem(line_, Shown(dlc::kConcatenation) + ": not a concatenation (AND, OR, XOR)");
  }
  return true;
}

// count < 0: the count itself is unusable; the blocks present are checked all the same.
template <typename BlockCheck>
void JobFileDiagnosis::CheckBlocks(const dlc::BlockKind& kind, int32_t count, int countLine, BlockCheck check) {
  const char* const section = kind.section;
  const char* const header = kind.header;
  if (count == 0) return;
  if (!Find(section)) {
    if (count > 0) LoadProblem(0, std::string(section) + " is missing");
    return;
  }
  for (int32_t i = 0; count < 0 || i < count; ++i) {
    if (!FindNext(header)) {
      if (count > 0) {
        LoadProblem(countLine, std::string(kind.countKey) + "=" + std::to_string(count) + ": only " +
                                   std::to_string(i) + " " + header + "] blocks follow " + section);
      }
      return;
    }
    const long behindHeader = ftell(file_);
    if (!(this->*check)(line_)) fseek(file_, behindHeader, SEEK_SET);
  }
}

void JobFileDiagnosis::CheckLoad() {
  int variablesLine = 0, savesLine = 0, mastersLine = 0;
  const int32_t variables = CountKey(dlc::kSampleConditions.countKey, true, variablesLine);
  if (variables == 0) LoadProblem(variablesLine, "NUMCONDITIONS=0: the job logs no variable");
  const int32_t saves = CountKey(dlc::kSaveConditions.countKey, false, savesLine);
  const int32_t masters = CountKey(dlc::kMasterSaveConditions.countKey, false, mastersLine);
  CheckOptions();
  CheckBlocks(dlc::kSampleConditions, variables, variablesLine, &JobFileDiagnosis::CheckSampleBlock);
  CheckBlocks(dlc::kSaveConditions, saves, savesLine, &JobFileDiagnosis::CheckConditionBlock);
  CheckBlocks(dlc::kMasterSaveConditions, masters, mastersLine, &JobFileDiagnosis::CheckConditionBlock);
}

}  // namespace kmard::ctl
