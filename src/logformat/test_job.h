// Jobs built in memory for tests and benchmarks of the dataset writers.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "common/data_types.h"
#include "logformat/log_job.h"

namespace kmard::test {

// MakeJob copies these fields one to one into a SampleCondition, and size is also the byte length
// of the zero-filled value buffer it allocates.
struct VariableDescription {
  std::string name;
  uint32_t typeId;
  uint32_t size;
  int32_t datapoolIndex;
  int32_t listIndex;
  int32_t varIndex;
};

// Sizes variables and values to the same count, so index i pairs a definition with its live value;
// only the fields the writers read are set.
inline void MakeJob(LogJob& job, LogFormat format, uint32_t maxSize, uint8_t timestamp,
                    const std::vector<VariableDescription>& variables) {
  job.name = "job";
  job.logFormat = format;
  job.maxSize = maxSize;
  job.timestamp = timestamp;
  job.variables.Allocate(static_cast<uint32_t>(variables.size()));
  job.values.Allocate(static_cast<uint32_t>(variables.size()));
  for (uint32_t i = 0; i < variables.size(); ++i) {
    SampleCondition& v = job.variables[i];
    const VariableDescription& s = variables[i];
    v.name = s.name;
    v.typeId = s.typeId;
    v.size = s.size;
    v.datapoolIndex = s.datapoolIndex;
    v.listIndex = s.listIndex;
    v.varIndex = s.varIndex;
    job.values[i].value.reset(new uint8_t[s.size]());
  }
}

// Stores a value of variable i in host representation and marks it changed.
template <typename T>
void SetValue(LogJob& job, uint32_t i, T value) {
  // sizeof value bytes are copied, so the variable's buffer of size bytes must hold a T.
  memcpy(job.values[i].value.get(), &value, sizeof value);
  job.values[i].changed = 1;
}

// Zero-fills the whole buffer, then copies at most size bytes: "ab" into size 4 gives a, b, 0, 0,
// while a text of size bytes or more is cut without a terminating zero.
inline void SetText(LogJob& job, uint32_t i, const std::string& text) {
  const uint32_t size = job.variables[i].size;
  uint8_t* stored = job.values[i].value.get();
  memset(stored, 0, size);
  memcpy(stored, text.data(), std::min<size_t>(text.size(), size));
  job.values[i].changed = 1;
}

}  // namespace kmard::test
