#include "jobprocess/log_job_loader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "common/config_lookup.h"
#include "common/data_types.h"
#include "common/job_rules.h"
#include "common/operator_codes.h"
#include "common/status.h"
#include "datapool/catalog.h"
#include "jobconfig/dlc_schema.h"

namespace kmard {
namespace {

// Every DLC line is read through a buffer of this size.
constexpr uint32_t kValueBuffer = 1024;

// The reading of one DLC file; every step returns false on an invalid or missing value.
class DlcReader {
 public:
  DlcReader(FILE* file, DatapoolCatalog& catalog) : file_(file), catalog_(catalog) {}

  // The catalogue the file's names are resolved in.
  DatapoolCatalog& catalog() { return catalog_; }

  // Job option keys, searched from the start of the file.
  bool Text(const char* key, std::string& out) {
    if (ms32_GetConfigValue(file_, key, value_, kValueBuffer) != kStatusOk) return false;
    return TakeText(out);
  }
  bool Number(const char* key, int32_t& out) {
    return ms32_GetConfigValue(file_, key, value_, kValueBuffer) == kStatusOk && ParseJobNumber(value_, out);
  }
  // A key that may be missing: missing gives fallback, present must be a number.
  bool NumberOr(const char* key, int32_t fallback, int32_t& out) {
    if (ms32_GetConfigValue(file_, key, value_, kValueBuffer) != kStatusOk) {
      out = fallback;
      return true;
    }
    return ParseJobNumber(value_, out);
  }

  // A key that may be missing; its value is then in value().
  bool Lookup(const char* key) { return ms32_GetConfigValue(file_, key, value_, kValueBuffer) == kStatusOk; }

  // Positions the reader behind the first line that begins with a section header.
  bool Section(const char* header) { return ms32_GetConfigValue(file_, header, value_, kValueBuffer) == kStatusOk; }

  // Block keys, searched on from the current position.
  bool Next(const char* key) { return ms32_GetNextConfigValue(file_, key, value_, kValueBuffer) == kStatusOk; }
  bool NextText(const char* key, std::string& out) { return Next(key) && TakeText(out); }
  bool NextNumber(const char* key, int32_t& out) { return Next(key) && ParseJobNumber(value_, out); }
  const char* value() const { return value_; }

  // How many pieces of the file, read as the key lookups read them, begin with
  // prefix: the most blocks of that kind the file can hold.
  uint32_t PiecesBeginningWith(const char* prefix) {
    const size_t length = strlen(prefix);
    uint32_t count = 0;
    rewind(file_);
    while (fgets(value_, kValueBuffer, file_) != nullptr) {
      if (strncmp(value_, prefix, length) == 0) ++count;
    }
    return count;
  }

 private:
  bool TakeText(std::string& out) {
    if (strlen(value_) > kJobTextLength) return false;
    out = value_;
    return true;
  }

  FILE* file_;
  DatapoolCatalog& catalog_;
  char value_[kValueBuffer];
};

// The variable a condition names: indexes, type, size, the address of its
// value and a zero-filled value buffer.
struct Resolved {
  int32_t datapoolIndex;
  int32_t listIndex;
  int32_t varIndex;
  uint32_t typeId;
  uint32_t size;
  const uint8_t* source;
  std::unique_ptr<uint8_t[]> value;
};

// Resolves DATAPOOL and LIST (read here, in that order) and the variable name.
bool ResolveVariable(DlcReader& reader, const std::string& varName, Resolved& out) {
  DatapoolCatalog& catalog = reader.catalog();
  if (!reader.Next(dlc::kDatapool)) return false;
  out.datapoolIndex = gs32_datapool_get_pool_index(catalog, reader.value());
  if (out.datapoolIndex < 0) return false;
  if (!reader.Next(dlc::kList)) return false;
  out.listIndex = gs32_datapool_get_list_index(catalog, out.datapoolIndex, reader.value());
  if (out.listIndex < 0) return false;
  out.varIndex = gs32_datapool_get_var_index(catalog, out.datapoolIndex, out.listIndex, varName.c_str());
  if (out.varIndex < 0) return false;
  VarDescriptor descriptor;
  if (gs32_datapool_get_var_info(catalog, out.datapoolIndex, out.listIndex, out.varIndex, &descriptor) != kStatusOk ||
      descriptor.size < 0) {
    return false;
  }
  out.typeId = static_cast<uint32_t>(descriptor.typeId);
  out.size = static_cast<uint32_t>(descriptor.size);
  // A number is read and written at its type's width: its size must be that width.
  const uint32_t width = FixedSizeOf(descriptor.typeId);
  if (width != 0 && width != out.size) return false;
  // A variable without bytes, or whose segment is not attached, has nothing to
  // read: each sample finds it unreadable.
  out.source = out.size > 0 ? descriptor.data : nullptr;
  out.value.reset(new (std::nothrow) uint8_t[out.size]());
  return out.value != nullptr;
}

// Hands the indexes, type, size, value address and value buffer of a resolved
// name to a logged variable or a condition.
template <typename Entry>
void TakeResolved(Resolved& resolved, Entry& entry) {
  entry.datapoolIndex = resolved.datapoolIndex;
  entry.listIndex = resolved.listIndex;
  entry.varIndex = resolved.varIndex;
  entry.typeId = resolved.typeId;
  entry.size = resolved.size;
  entry.source = resolved.source;
  entry.value = std::move(resolved.value);
}

bool LoadSampleConditions(DlcReader& reader, LogJob& job) {
  if (job.variables.size() > 0 && !reader.Section(dlc::kSampleConditions.section)) return false;
  uint32_t scratch = 0;
  for (uint32_t i = 0; i < job.variables.size(); ++i) {
    SampleCondition& variable = job.variables[i];
    Resolved resolved;
    if (!reader.Next(dlc::kSampleConditions.header) || !reader.NextText(dlc::kName, variable.name) ||
        !ResolveVariable(reader, variable.name, resolved)) {
      return false;
    }
    TakeResolved(resolved, variable);
    if (!reader.NextNumber(dlc::kSaveHysteresis, variable.saveHysteresis)) return false;
    if (variable.typeId == kDataTypeAoByte || variable.typeId == kDataTypeString) {
      scratch = std::max(scratch, variable.size);
    }
  }
  return job.sampleScratch.Allocate(scratch);
}

bool LoadConditions(DlcReader& reader, const dlc::BlockKind& kind, SizedTable<SaveCondition>& table) {
  if (!table.empty() && !reader.Section(kind.section)) return false;
  for (SaveCondition& condition : table) {
    Resolved resolved;
    if (!reader.Next(kind.header) || !reader.NextText(dlc::kVariableName, condition.name) ||
        !ResolveVariable(reader, condition.name, resolved)) {
      return false;
    }
    TakeResolved(resolved, condition);
    if (!reader.Next(dlc::kLogic)) return false;
    condition.logicOperator = static_cast<uint32_t>(ms32_LogicOperatorCode(reader.value()));
    if (condition.logicOperator == 0) return false;
    if (!reader.NextNumber(dlc::kHysteresis, condition.hysteresis) ||
        !reader.NextNumber(dlc::kThreshold, condition.threshold) || !reader.Next(dlc::kConcatenation)) {
      return false;
    }
    condition.concatOperator = static_cast<uint32_t>(ms32_ConcatOperatorCode(reader.value()));
    if (condition.concatOperator == 0) return false;
    condition.previousResult = 0;
  }
  return true;
}

bool LoadOptions(DlcReader& reader, LogJob& job) {
  int32_t format = 0, maxSize = 0, basic = 0, timestamp = 0, mechanism = 0, trigger = 0;
  if (!reader.Text(dlc::kJobName, job.name)) return false;
  // The comment is free text for the header: a long one is cut, not refused.
  job.comment = reader.Lookup(dlc::kComment) ? std::string(reader.value()).substr(0, kJobTextLength) : std::string();
  if (!reader.Number(dlc::kLogFormat, format) || !IsLogFormat(format)) return false;
  if (!reader.Number(dlc::kMemSize, maxSize)) return false;
  if (!reader.Number(dlc::kBasicSampleTime, basic) || !IsBasicSampleTime(basic)) return false;
  if (!reader.Number(dlc::kTimestamp, timestamp)) return false;
  if (!reader.NumberOr(dlc::kLogMechanism, NumberOf(LogMechanism::kTime), mechanism) || !IsLogMechanism(mechanism)) {
    return false;
  }
  if (!reader.NumberOr(dlc::kTriggerTime, 0, trigger) || !IsUsableTriggerTime(mechanism, trigger)) return false;
  job.logFormat = static_cast<LogFormat>(format);
  job.maxSize = static_cast<uint32_t>(maxSize);
  job.basicSampleTime = static_cast<uint32_t>(basic);
  job.timestamp = static_cast<uint8_t>(timestamp & 0xFF);
  job.logMechanism = static_cast<LogMechanism>(mechanism);
  const uint32_t triggerTime = static_cast<uint32_t>(trigger);
  job.triggerTime =
      job.logMechanism == LogMechanism::kCondition ? job.basicSampleTime : std::max(triggerTime, job.basicSampleTime);
  return true;
}

int32_t Fail(LogJob* job, int32_t status) {
  ReleaseLogJob(job);
  return status;
}

}  // namespace

int32_t LoadLogJob(FILE* dlcFile, DatapoolCatalog& catalog, LogJob* job) {
  if (dlcFile == nullptr || job == nullptr) return kStatusInvalid;
  DlcReader reader(dlcFile, catalog);
  int32_t variables = 0, saves = 0, masters = 0;
  const bool countsRead = reader.Number(dlc::kSampleConditions.countKey, variables) &&
                          reader.NumberOr(dlc::kSaveConditions.countKey, 0, saves) &&
                          reader.NumberOr(dlc::kMasterSaveConditions.countKey, 0, masters);
  ReleaseLogJob(job);
  if (!countsRead || variables < 0 || saves < 0 || masters < 0) return kStatusFileError;
  if (variables == 0) return kStatusInvalid;
  // A count above the blocks the file holds cannot load; it must not cost a
  // table of that size first.
  if (static_cast<uint32_t>(variables) > reader.PiecesBeginningWith(dlc::kSampleConditions.header) ||
      static_cast<uint32_t>(saves) > reader.PiecesBeginningWith(dlc::kSaveConditions.header) ||
      static_cast<uint32_t>(masters) > reader.PiecesBeginningWith(dlc::kMasterSaveConditions.header)) {
    return kStatusFileError;
  }
  if (!job->variables.Allocate(static_cast<uint32_t>(variables)) ||
      !job->saveConditions.Allocate(static_cast<uint32_t>(saves)) ||
      !job->masterSaveConditions.Allocate(static_cast<uint32_t>(masters))) {
    return Fail(job, kStatusInvalid);
  }
  if (!LoadOptions(reader, *job) || !LoadSampleConditions(reader, *job) ||
      !LoadConditions(reader, dlc::kSaveConditions, job->saveConditions) ||
      !LoadConditions(reader, dlc::kMasterSaveConditions, job->masterSaveConditions)) {
    return Fail(job, kStatusFileError);
  }
  return kStatusOk;
}

bool ParseJobNumber(const char* text, int32_t& out) {
  const char* digits = text + ((*text == '-' || *text == '+') ? 1 : 0);
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

void ReleaseLogJob(LogJob* job) {
  if (job == nullptr) return;
  job->variables.clear();
  job->saveConditions.clear();
  job->masterSaveConditions.clear();
  job->sampleScratch.clear();
}

}  // namespace kmard
