// Jobs built in memory for tests and benchmarks of the dataset writers.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "common/data_types.h"
#include "logformat/log_job.h"

namespace kmard::test {

struct VariableDescription {
  std::string name;
  uint32_t typeId;
  uint32_t size;
  int32_t datapoolIndex;
  int32_t listIndex;
  int32_t varIndex;
};

inline void MakeJob(LogJob& job, LogFormat format, uint32_t maxSize, uint8_t timestamp,
                    const std::vector<VariableDescription>& variables) {
  job.name = "job";
  job.logFormat = format;
  job.maxSize = maxSize;
  job.timestamp = timestamp;
  job.variables.Allocate(static_cast<uint32_t>(variables.size()));
  for (size_t i = 0; i < variables.size(); ++i) {
    SampleCondition& v = job.variables[i];
    const VariableDescription& s = variables[i];
    v.name = s.name;
    v.typeId = s.typeId;
    v.size = s.size;
    v.datapoolIndex = s.datapoolIndex;
    v.listIndex = s.listIndex;
    v.varIndex = s.varIndex;
    v.value.reset(new uint8_t[s.size]());
  }
}

// Stores a value in host representation and marks the variable changed.
template <typename T>
void SetValue(SampleCondition& v, T value) {
  memcpy(v.value.get(), &value, sizeof value);
  v.changed = 1;
}

inline void SetText(SampleCondition& v, const std::string& text) {
  memset(v.value.get(), 0, v.size);
  memcpy(v.value.get(), text.data(), std::min<size_t>(text.size(), v.size));
  v.changed = 1;
}

}  // namespace kmard::test
