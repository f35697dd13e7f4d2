#include "jobprocess/log_job_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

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

// The job start's reporter: the first problem ends the load; warnings do not.
class FirstProblemEndsTheLoad : public LoadReporter {
 public:
  bool Report(const LoadProblem& problem) override { return problem.warning; }
};

// The reading of one DLC file: the key lookups, each remembering where it found
// its key, and the problems met on the way.
class DlcReader {
 public:
  DlcReader(FILE* file, DatapoolCatalog* catalog, LoadReporter& reporter)
      : file_(file), catalog_(catalog), reporter_(reporter) {}

  // The catalogue the file's names are resolved in; nullptr: names are not resolved.
  DatapoolCatalog* catalog() { return catalog_; }

  // A key searched from the start of the file.
  bool Find(const char* key) { return Found(ms32_GetConfigValue(file_, key, value_, kValueBuffer)); }
  // A key searched on from the current position (a block's keys, in order).
  bool Next(const char* key) { return Found(ms32_GetNextConfigValue(file_, key, value_, kValueBuffer)); }
  const char* value() const { return value_; }
  long position() const { return position_; }
  // "KEY=value" of the last lookup, for the problems' words.
  std::string Shown(const char* key) const { return std::string(key) + "=" + value_; }
  void Seek(long position) { fseek(file_, position, SEEK_SET); }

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

  // Tells a problem; the first one gives the load's result. Once the reporter
  // ends the load, every later step is left out.
  void Problem(long position, std::string text, int32_t status = kStatusFileError, bool ofBlock = false) {
    if (ended()) return;
    if (status_ == kStatusOk) status_ = status;
    ended_ = !reporter_.Report({status, position, std::move(text), false, ofBlock});
  }
  void Warning(long position, std::string text) {
    if (!ended()) ended_ = !reporter_.Report({kStatusOk, position, std::move(text), true, false});
  }
  // A key of a block that the block does not hold.
  void MissingInBlock(const char* key, long blockPosition) {
    Problem(blockPosition, std::string("no ") + key + " line follows", kStatusFileError, true);
  }
  bool ended() const { return ended_; }
  int32_t status() const { return status_; }

 private:
  bool Found(int32_t lookup) {
    if (lookup != kStatusOk) return false;
    position_ = ftell(file_);
    return true;
  }

  FILE* file_;
  DatapoolCatalog* catalog_;
  LoadReporter& reporter_;
  char value_[kValueBuffer];
  long position_ = -1;
  int32_t status_ = kStatusOk;
  bool ended_ = false;
};

// A number key; a missing one is told when required. True with its value.
bool Number(DlcReader& reader, const char* key, int32_t& out, bool required = true) {
  if (!reader.Find(key)) {
    if (required) reader.Problem(-1, std::string(key) + " is missing");
    return false;
  }
  if (ParseJobNumber(reader.value(), out)) return true;
  reader.Problem(reader.position(), reader.Shown(key) + ": not a whole number");
  return false;
}

// The variable a condition names: indexes, type, size, the address of its
// value and a zero-filled value buffer.
struct Resolved {
  int32_t datapoolIndex = -1;
  int32_t listIndex = -1;
  int32_t varIndex = -1;
  uint32_t typeId = 0;
  uint32_t size = 0;
  const uint8_t* source = nullptr;
  std::unique_ptr<uint8_t[]> value;
};

// "LIST=x: datapool p has no list of this name", naming the datapools that do have one.
std::string ListProblem(DatapoolCatalog& catalog, int32_t poolIndex, const std::string& pool, const char* list) {
  std::string owners;
  for (int32_t other = 0; other < gs32_datapool_get_pool_count(catalog); ++other) {
    const DatapoolEntry* entry = nullptr;
    if (other == poolIndex || gs32_datapool_get_list_index(catalog, other, list) < 0 ||
        gs32_datapool_get_pool(catalog, other, &entry) != kStatusOk) {
      continue;
    }
    owners += std::string(owners.empty() ? "" : ", ") + entry->name;
  }
  std::string text = std::string("LIST=") + list + ": datapool " + pool + " has no list of this name";
  if (!owners.empty()) text += " (it is a list of datapool " + owners + ")";
  return text;
}

// Takes type, size, value address and a zero-filled value buffer of the
// variable at out's indexes. shown ("NAME=x: ") and where ("pool/list") name it
// in the problems' words.
void DescribeVariable(DlcReader& reader, DatapoolCatalog& catalog, const std::string& shown, const std::string& where,
                      long nameAt, Resolved& out) {
  VarDescriptor descriptor;
  if (gs32_datapool_get_var_info(catalog, out.datapoolIndex, out.listIndex, out.varIndex, &descriptor) != kStatusOk ||
      descriptor.size < 0) {
    reader.Problem(nameAt, shown + "list " + where + " describes it without a usable size");
    return;
  }
  if (descriptor.typeId == kDataTypeUnknown) {
    reader.Warning(nameAt, shown + where + " gives it no known data type (TYPE=" + descriptor.typeText +
                               ", SIZE=" + std::to_string(descriptor.size) +
                               "); the job starts, but the log file writers refuse the variable");
  }
  // A number is read and written at its type's width: its size must be that width.
  const int32_t width = static_cast<int32_t>(FixedSizeOf(descriptor.typeId));
  if (width != 0 && width != descriptor.size) {
    reader.Problem(nameAt, shown + descriptor.typeText + " of " + std::to_string(descriptor.size) + " bytes in " +
                               where + "; a value of this type takes " + std::to_string(width));
    return;
  }
  out.typeId = static_cast<uint32_t>(descriptor.typeId);
  out.size = static_cast<uint32_t>(descriptor.size);
  // A variable without bytes, or whose segment is not attached, has nothing to
  // read: each sample finds it unreadable.
  out.source = out.size > 0 ? descriptor.data : nullptr;
  out.value.reset(new (std::nothrow) uint8_t[out.size]());
  if (out.value == nullptr) reader.Problem(nameAt, shown + "no memory for its value");
}

// Resolves the variable name (already read, on nameAt) with DATAPOOL and LIST
// read here, in that order. False only when a key is missing, so that the
// block cannot be read on; out.value is set when the name resolved.
bool ResolveVariable(DlcReader& reader, const char* nameKey, const std::string& name, long nameAt, long blockAt,
                     Resolved& out) {
  DatapoolCatalog* catalog = reader.catalog();
  if (!reader.Next(dlc::kDatapool)) {
    reader.MissingInBlock(dlc::kDatapool, blockAt);
    return false;
  }
  const std::string pool = reader.value();
  if (catalog != nullptr) {
    out.datapoolIndex = gs32_datapool_get_pool_index(*catalog, pool.c_str());
    if (out.datapoolIndex < 0) reader.Problem(reader.position(), "DATAPOOL=" + pool + ": no datapool of this name");
  }
  if (!reader.Next(dlc::kList)) {
    reader.MissingInBlock(dlc::kList, blockAt);
    return false;
  }
  if (catalog == nullptr || out.datapoolIndex < 0) return true;
  out.listIndex = gs32_datapool_get_list_index(*catalog, out.datapoolIndex, reader.value());
  if (out.listIndex < 0) {
    reader.Problem(reader.position(), ListProblem(*catalog, out.datapoolIndex, pool, reader.value()));
    return true;
  }
  const std::string shown = std::string(nameKey) + "=" + name;
  const std::string where = pool + "/" + reader.value();
  out.varIndex = gs32_datapool_get_var_index(*catalog, out.datapoolIndex, out.listIndex, name.c_str());
  if (out.varIndex < 0) {
    const DatapoolEntry* entry = nullptr;
    gs32_datapool_get_pool(*catalog, out.datapoolIndex, &entry);
    const bool emptyList = entry != nullptr && entry->lists[static_cast<size_t>(out.listIndex)].varCount == 0;
    reader.Problem(nameAt, shown + ": list " + where +
                               (emptyList ? " holds no variables (its list file could not be loaded)"
                                          : " has no variable of this name"));
    return true;
  }
  DescribeVariable(reader, *catalog, shown + ": ", where, nameAt, out);
  return true;
}

// Hands the indexes, type, size and value address of a resolved name to a
// logged variable or a condition, and its value buffer to the live entry.
template <typename Entry, typename Live>
void TakeResolved(Resolved& resolved, Entry& entry, Live& live) {
  entry.datapoolIndex = resolved.datapoolIndex;
  entry.listIndex = resolved.listIndex;
  entry.varIndex = resolved.varIndex;
  entry.typeId = resolved.typeId;
  entry.size = resolved.size;
  entry.source = resolved.source;
  live.value = std::move(resolved.value);
}

// The variable's name key of a block: at most 256 characters. False when it is missing.
bool NameKey(DlcReader& reader, const char* key, long blockAt, std::string& name) {
  if (!reader.Next(key)) {
    reader.MissingInBlock(key, blockAt);
    return false;
  }
  name = reader.value();
  if (name.size() > kJobTextLength) {
    reader.Problem(reader.position(),
                   std::string(key) + " is longer than " + std::to_string(kJobTextLength) + " characters");
  }
  return true;
}

// A number key of a block. False when it is missing.
bool BlockNumber(DlcReader& reader, const char* key, long blockAt, int32_t& out) {
  if (!reader.Next(key)) {
    reader.MissingInBlock(key, blockAt);
    return false;
  }
  if (!ParseJobNumber(reader.value(), out))
    reader.Problem(reader.position(), reader.Shown(key) + ": not a whole number");
  return true;
}

// An operator key of a block, by its table. False when it is missing.
bool BlockOperator(DlcReader& reader, const char* key, long blockAt, int32_t (*code)(const char*), const char* expected,
                   uint32_t& out) {
  if (!reader.Next(key)) {
    reader.MissingInBlock(key, blockAt);
    return false;
  }
  out = static_cast<uint32_t>(code(reader.value()));
  if (out == 0) reader.Problem(reader.position(), reader.Shown(key) + ": not " + expected);
  return true;
}

// One [SAMPLECONDITION<n>] block, its header just read. False when a key is missing.
bool LoadSampleBlock(DlcReader& reader, long blockAt, SampleCondition& variable, SampledValue& live) {
  Resolved resolved;
  if (!NameKey(reader, dlc::kName, blockAt, variable.name) ||
      !ResolveVariable(reader, dlc::kName, variable.name, reader.position(), blockAt, resolved)) {
    return false;
  }
  TakeResolved(resolved, variable, live);
  return BlockNumber(reader, dlc::kSaveHysteresis, blockAt, variable.saveHysteresis);
}

// One save or master save condition block, its header just read. False when a key is missing.
bool LoadConditionBlock(DlcReader& reader, long blockAt, SaveCondition& condition, ConditionState& state) {
  Resolved resolved;
  if (!NameKey(reader, dlc::kVariableName, blockAt, condition.name) ||
      !ResolveVariable(reader, dlc::kVariableName, condition.name, reader.position(), blockAt, resolved)) {
    return false;
  }
  TakeResolved(resolved, condition, state);
  state.previousResult = 0;
  return BlockOperator(reader, dlc::kLogic, blockAt, ms32_LogicOperatorCode, "a comparison (!=, ==, <=, >=)",
                       condition.logicOperator) &&
         BlockNumber(reader, dlc::kHysteresis, blockAt, condition.hysteresis) &&
         BlockNumber(reader, dlc::kThreshold, blockAt, condition.threshold) &&
         BlockOperator(reader, dlc::kConcatenation, blockAt, ms32_ConcatOperatorCode, "a concatenation (AND, OR, XOR)",
                       condition.concatOperator);
}

// The count of a block kind, as the file says it, and where.
struct BlockCount {
  int32_t count = 0;   // -1: unusable (told); the blocks present are read all the same
  long position = -1;  // of the count key; -1 when it is missing
};

BlockCount ReadCount(DlcReader& reader, const dlc::BlockKind& kind) {
  BlockCount count;
  if (!reader.Find(kind.countKey)) {
    if (kind.countRequired) reader.Problem(-1, std::string(kind.countKey) + " is missing");
    count.count = kind.countRequired ? -1 : 0;
    return count;
  }
  count.position = reader.position();
  if (!ParseJobNumber(reader.value(), count.count)) {
    reader.Problem(count.position, reader.Shown(kind.countKey) + ": not a whole number");
    count.count = -1;
  } else if (count.count < 0) {
    reader.Problem(count.position, reader.Shown(kind.countKey) + ": a count cannot be negative");
    count.count = -1;
  }
  return count;
}

// Allocates the table of a block kind: as many entries as the count says, but
// never more than the file has blocks of that kind, so that a count above
// them costs no table of that size (the walk then tells the blocks missing).
template <typename Entry, typename Live>
void AllocateTable(DlcReader& reader, const dlc::BlockKind& kind, const BlockCount& count, SizedTable<Entry>& table,
                   SizedTable<Live>& live) {
  const uint32_t pieces = reader.PiecesBeginningWith(kind.header);
  const uint32_t entries = count.count < 0 ? pieces : std::min(static_cast<uint32_t>(count.count), pieces);
  if (!table.Allocate(entries) || !live.Allocate(entries)) {
    reader.Problem(count.position, "no memory for " + std::to_string(entries) + " " + kind.header + "] blocks",
                   kStatusInvalid);
  }
}

// Reads the blocks of one kind in their section, in file order, into table.
// A block with a key missing is left at its header; the walk goes on with the
// next header, to find further problems.
template <typename Entry, typename Live, typename LoadBlock>
void LoadBlocks(DlcReader& reader, const dlc::BlockKind& kind, const BlockCount& count, SizedTable<Entry>& table,
                SizedTable<Live>& live, LoadBlock loadBlock) {
  if (count.count == 0 || reader.ended()) return;
  if (!reader.Find(kind.section)) {
    if (count.count > 0) reader.Problem(-1, std::string(kind.section) + " is missing");
    return;
  }
  for (uint32_t i = 0; count.count < 0 || i < static_cast<uint32_t>(count.count); ++i) {
    if (reader.ended()) return;
    if (i >= table.size() || !reader.Next(kind.header)) {
      if (count.count > 0) {
        reader.Problem(count.position, std::string(kind.countKey) + "=" + std::to_string(count.count) + ": only " +
                                           std::to_string(i) + " " + kind.header + "] blocks follow " + kind.section);
      }
      return;
    }
    const long blockAt = reader.position();
    if (!loadBlock(reader, blockAt, table[i], live[i])) reader.Seek(blockAt);
  }
}

// The numbers of the job options as read; taken only when the load met no problem.
struct OptionNumbers {
  int32_t format = 0, maxSize = 0, basic = 0, timestamp = 0;
  int32_t mechanism = NumberOf(LogMechanism::kTime), trigger = 0;
  bool basicUsable = false;
};

// LFJNAME, COMMENT, LFFORMAT, MEMSIZE, BASIC_SAMPLE_TIME and TIMESTAMP. Settings
// the job loads but with which it logs nothing, or less than asked for, are warnings.
void ReadJobOptions(DlcReader& reader, JobDefinition& job, OptionNumbers& n) {
  if (!reader.Find(dlc::kJobName)) {
    reader.Problem(-1, std::string(dlc::kJobName) + " is missing");
  } else if (strlen(reader.value()) > kJobTextLength) {
    reader.Problem(reader.position(),
                   std::string(dlc::kJobName) + " is longer than " + std::to_string(kJobTextLength) + " characters");
  } else {
    job.name = reader.value();
  }
  // The comment is free text for the header: a long one is cut, not refused.
  job.comment = reader.Find(dlc::kComment) ? std::string(reader.value()).substr(0, kJobTextLength) : std::string();
  if (Number(reader, dlc::kLogFormat, n.format) && !IsLogFormat(n.format)) {
    reader.Problem(reader.position(), reader.Shown(dlc::kLogFormat) + ": not a log file format (1 to 5)");
  }
  if (Number(reader, dlc::kMemSize, n.maxSize) && n.maxSize == 0) {
    reader.Warning(reader.position(),
                   reader.Shown(dlc::kMemSize) + ": the job logs nothing: no dataset fits a log file limit of 0 bytes");
  }
  const bool basicRead = Number(reader, dlc::kBasicSampleTime, n.basic);
  n.basicUsable = basicRead && IsBasicSampleTime(n.basic);
  if (basicRead && !n.basicUsable) {
    reader.Problem(reader.position(),
                   reader.Shown(dlc::kBasicSampleTime) + ": the basic sample time must be at least 1 ms");
  }
  Number(reader, dlc::kTimestamp, n.timestamp);
}

// LOG_MECHANISM and TRIGGERTIME; a missing mechanism is time-driven, a missing trigger time 0.
void ReadLogMechanism(DlcReader& reader, OptionNumbers& n) {
  bool mechanismKnown = !reader.Find(dlc::kLogMechanism);
  if (!mechanismKnown && Number(reader, dlc::kLogMechanism, n.mechanism)) {
    mechanismKnown = IsLogMechanism(n.mechanism);
    if (!mechanismKnown) {
      reader.Problem(reader.position(), reader.Shown(dlc::kLogMechanism) + ": not a log mechanism (1 to 4)");
    }
  }
  const bool triggerPresent = reader.Find(dlc::kTriggerTime);
  if (triggerPresent && !Number(reader, dlc::kTriggerTime, n.trigger)) return;
  if (mechanismKnown && !IsUsableTriggerTime(n.mechanism, n.trigger)) {
    reader.Problem(triggerPresent ? reader.position() : -1,
                   (triggerPresent ? reader.Shown(dlc::kTriggerTime) : std::string(dlc::kTriggerTime) + " is missing") +
                       ": log mechanism " + std::to_string(n.mechanism) + " needs a trigger time");
  }
  // The job never writes more often than it samples.
  if (triggerPresent && n.trigger > 0 && n.basicUsable && n.trigger < n.basic &&
      n.mechanism != NumberOf(LogMechanism::kCondition)) {
    reader.Warning(reader.position(), reader.Shown(dlc::kTriggerTime) + ": below the basic sample time of " +
                                          std::to_string(n.basic) + " ms: datasets come every " +
                                          std::to_string(n.basic) + " ms at most");
  }
}

// The job options, taken into job when the load has met no problem so far.
void LoadOptions(DlcReader& reader, JobDefinition& job) {
  OptionNumbers n;
  ReadJobOptions(reader, job, n);
  ReadLogMechanism(reader, n);
  if (reader.status() != kStatusOk) return;
  job.logFormat = static_cast<LogFormat>(n.format);
  job.maxSize = static_cast<uint32_t>(n.maxSize);
  job.basicSampleTime = static_cast<uint32_t>(n.basic);
  job.timestamp = static_cast<uint8_t>(n.timestamp & 0xFF);
  job.logMechanism = static_cast<LogMechanism>(n.mechanism);
  const uint32_t triggerTime = static_cast<uint32_t>(n.trigger);
  job.triggerTime =
      job.logMechanism == LogMechanism::kCondition ? job.basicSampleTime : std::max(triggerTime, job.basicSampleTime);
}

// Scratch for reading AOBYTE and STRING variables while sampling: as large as the largest of them.
void AllocateSampleScratch(DlcReader& reader, LogJob& job) {
  uint32_t scratch = 0;
  for (const SampleCondition& variable : job.variables) {
    if (variable.typeId == kDataTypeAoByte || variable.typeId == kDataTypeString) {
      scratch = std::max(scratch, variable.size);
    }
  }
  if (!job.sampleScratch.Allocate(scratch)) {
    reader.Problem(-1, "no memory for a sample buffer of " + std::to_string(scratch) + " bytes");
  }
}

}  // namespace

int32_t LoadLogJob(FILE* dlcFile, DatapoolCatalog* catalog, LogJob* job, LoadReporter& reporter) {
  if (dlcFile == nullptr || job == nullptr) return kStatusInvalid;
  ReleaseLogJob(job);
  DlcReader reader(dlcFile, catalog, reporter);
  const BlockCount variables = ReadCount(reader, dlc::kSampleConditions);
  const BlockCount saves = ReadCount(reader, dlc::kSaveConditions);
  const BlockCount masters = ReadCount(reader, dlc::kMasterSaveConditions);
  if (variables.count == 0) {
    reader.Problem(variables.position, std::string(dlc::kSampleConditions.countKey) + "=0: the job logs no variable",
                   kStatusInvalid);
  }
  if (!reader.ended()) {
    AllocateTable(reader, dlc::kSampleConditions, variables, job->variables, job->values);
    AllocateTable(reader, dlc::kSaveConditions, saves, job->saveConditions, job->saveStates);
    AllocateTable(reader, dlc::kMasterSaveConditions, masters, job->masterSaveConditions, job->masterSaveStates);
  }
  if (!reader.ended()) LoadOptions(reader, *job);
  LoadBlocks(reader, dlc::kSampleConditions, variables, job->variables, job->values, LoadSampleBlock);
  LoadBlocks(reader, dlc::kSaveConditions, saves, job->saveConditions, job->saveStates, LoadConditionBlock);
  LoadBlocks(reader, dlc::kMasterSaveConditions, masters, job->masterSaveConditions, job->masterSaveStates,
             LoadConditionBlock);
  if (reader.status() == kStatusOk) AllocateSampleScratch(reader, *job);
  if (reader.status() != kStatusOk) ReleaseLogJob(job);
  return reader.status();
}

int32_t LoadLogJob(FILE* dlcFile, DatapoolCatalog& catalog, LogJob* job) {
  FirstProblemEndsTheLoad reporter;
  return LoadLogJob(dlcFile, &catalog, job, reporter);
}

void ReleaseLogJob(LogJob* job) {
  if (job == nullptr) return;
  job->variables.clear();
  job->saveConditions.clear();
  job->masterSaveConditions.clear();
  job->values.clear();
  job->saveStates.clear();
  job->masterSaveStates.clear();
  job->sampleScratch.clear();
}

}  // namespace kmard
