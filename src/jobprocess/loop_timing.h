// Timing decisions of the job's sampling loop, as pure functions of clock readings.
#pragma once
#include <cstdint>

#include "common/log_kinds.h"

namespace kmard {

// Pause between two loop iterations in microseconds: half the basic sample time,
// at most 25 ms, 500 us for a basic sample time of 1 ms.
uint32_t SleepSliceMicroseconds(uint32_t basicSampleTimeMs);

// True when interval milliseconds have passed since reference on the job clock.
// Measured as a difference, so the wrap of the 32-bit clock after 49 days
// neither fires early nor stalls.
inline bool IntervalElapsed(uint32_t reference, uint32_t interval, uint32_t now) {
  return static_cast<uint32_t>(now - reference) >= interval;
}

// The job clock: milliseconds since its first reading, from a monotonic source so
// that a step of the wall clock neither stops nor rushes sampling.
class JobClock {
 public:
  uint32_t Now();

 private:
  bool started_ = false;
  uint64_t startMs_ = 0;
};

// What the log mechanism makes of one sample. timeElapsed tells whether the
// trigger time has passed since the last dataset.
enum class SaveEvaluation { kSkip, kEvaluate };
// Whether the save conditions are evaluated at this sample (mechanism 1 never,
// 2 only once the time has elapsed, 3 and 4 always).
SaveEvaluation SaveConditionsNeeded(LogMechanism logMechanism, bool timeElapsed);
// Whether a dataset is due, given the save result of this sample.
bool DatasetDue(LogMechanism logMechanism, bool timeElapsed, bool saveResult);

}  // namespace kmard
