// The loaded job of one job process, in three parts with one owner each:
// - JobDefinition, what the job file says: names, formats, the variables'
//   identities and the conditions, resolved once by the loader (jobprocess)
//   through the datapool catalogue and fixed from then on;
// - LiveValues, what sampling finds: the last value of each variable with its
//   change mark, and each condition's last reading; the sampler owns them and
//   clears the marks a dataset has taken;
// - JobOutput, where the datasets go: the DLF stream and its dataset writer.
// Sampling, condition evaluation and the writers work only with the value
// addresses, indexes and preallocated buffers held here: values are read
// straight from the addresses, with no catalogue lookup.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/log_kinds.h"
#include "common/sized_table.h"
#include "logformat/dlf_stream.h"
#include "logformat/job_writer.h"

namespace kmard {

// Length limit of the job's texts (job name, comment, variable names).
constexpr size_t kJobTextLength = 256;

// One logged variable as the file names it.
struct SampleCondition {
  std::string name;  // NAME
  int32_t datapoolIndex = 0;
  int32_t listIndex = 0;
  int32_t varIndex = 0;
  int32_t saveHysteresis = 0;       // SAVEHYSTERESIS
  uint32_t typeId = 0;              // common/data_types.h
  uint32_t size = 0;                // bytes
  const uint8_t* source = nullptr;  // size bytes: the live value in its segment; nullptr: nothing to read
};

// One save condition or master save condition as the file names it.
struct SaveCondition {
  std::string name;  // VARIABLENAME
  int32_t datapoolIndex = 0;
  int32_t listIndex = 0;
  int32_t varIndex = 0;
  int32_t hysteresis = 0;       // HYSTERESIS
  int32_t threshold = 0;        // THRESHOLD
  uint32_t logicOperator = 0;   // 1 "!=", 2 "==", 3 "<=", 4 ">="
  uint32_t concatOperator = 0;  // 1 "AND", 2 "OR", 3 "XOR"
  uint32_t typeId = 0;
  uint32_t size = 0;
  const uint8_t* source = nullptr;  // size bytes: the live value in its segment; nullptr: nothing to read
};

// What the job file says, resolved. Filled once by the loader.
struct JobDefinition {
  std::string name;     // LFJNAME
  std::string comment;  // COMMENT
  LogFormat logFormat = LogFormat::kAsciiStd;
  uint32_t maxSize = 0;          // MEMSIZE: bytes
  uint32_t basicSampleTime = 0;  // ms
  LogMechanism logMechanism = LogMechanism::kTime;
  uint32_t triggerTime = 0;  // ms, never below basicSampleTime
  uint8_t timestamp = 0;     // 1: datasets carry a time stamp
  uint8_t staticFlag = 0;    // 1: started by the static start-up
  SizedTable<SampleCondition> variables;
  SizedTable<SaveCondition> saveConditions;
  SizedTable<SaveCondition> masterSaveConditions;
};

// The live value of one logged variable.
struct SampledValue {
  std::unique_ptr<uint8_t[]> value;  // size bytes: the last value that counted as a change
  uint8_t changed = 0;               // set by sampling; cleared by the sampler once a dataset took it
};

// One condition's reading between evaluations.
struct ConditionState {
  std::unique_ptr<uint8_t[]> value;  // size bytes: the value read at the last evaluation
  uint8_t previousResult = 0;        // outcome at the last evaluation
};

// What sampling finds, entry i for the definition's entry i. All buffers are
// allocated by the loader, so that sampling allocates nothing.
struct LiveValues {
  SizedTable<SampledValue> values;
  SizedTable<ConditionState> saveStates;
  SizedTable<ConditionState> masterSaveStates;
  // Scratch for reading AOBYTE and STRING variables: as large as the largest of them.
  SizedTable<uint8_t> sampleScratch;
  uint64_t missedSamples = 0;  // sample times the loop passed over while busy (ReqJobStatus)

  // Clears the change marks of the first count variables: those a dataset took.
  void ClearMarks(uint32_t count) {
    for (uint32_t i = 0; i < count && i < values.size(); ++i) values[i].changed = 0;
  }
};

// Where the datasets go.
struct JobOutput {
  DlfStream dlfFile;     // open only while sampling
  DatasetWriter writer;  // assembles the datasets for dlfFile
  DlfState dlfState = DlfState::kProbe;
};

// The loaded job, owned by its job process: the three parts side by side. A
// function takes the part it needs.
struct LogJob : JobDefinition, LiveValues, JobOutput {};

}  // namespace kmard
