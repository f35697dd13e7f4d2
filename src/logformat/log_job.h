// The loaded job: one record per job process with its logged variables and its
// save and master save conditions. The loader (jobprocess) fills it once at job
// start; sampling, condition evaluation and the log file writers then work only
// with the value addresses, indexes and preallocated buffers held here: the
// values are read straight from the addresses, with no catalogue lookup.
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

// One logged variable.
struct SampleCondition {
  std::string name;  // NAME
  int32_t datapoolIndex = 0;
  int32_t listIndex = 0;
  int32_t varIndex = 0;
  int32_t saveHysteresis = 0;        // SAVEHYSTERESIS
  uint32_t typeId = 0;               // common/data_types.h
  uint32_t size = 0;                 // bytes
  uint8_t changed = 0;               // set by sampling, cleared by the dataset writers
  std::unique_ptr<uint8_t[]> value;  // size bytes: the last value that counted as a change
  const uint8_t* source = nullptr;   // size bytes: the live value in its segment; nullptr: nothing to read
};

// One save condition or master save condition.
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
  uint8_t previousResult = 0;        // outcome at the last evaluation
  std::unique_ptr<uint8_t[]> value;  // size bytes: the value read at the last evaluation
  const uint8_t* source = nullptr;   // size bytes: the live value in its segment; nullptr: nothing to read
};

struct LogJob {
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
  DlfStream dlfFile;     // open only while sampling
  DatasetWriter writer;  // assembles the datasets for dlfFile
  DlfState dlfState = DlfState::kProbe;
  uint64_t missedSamples = 0;  // sample times the loop passed over while busy (ReqJobStatus)

  // Scratch for reading AOBYTE and STRING variables while sampling: as large as
  // the largest of them, allocated by the loader so that sampling allocates nothing.
  SizedTable<uint8_t> sampleScratch;
};

}  // namespace kmard
