// Timing decisions of the job's sampling loop, as pure functions of clock readings.
#pragma once
#include <cstdint>

#include "common/log_kinds.h"

namespace kmard {

// True when interval milliseconds have passed since reference on the job clock.
// Measured as a difference, so the wrap of the 32-bit clock after 49 days
// neither fires early nor stalls.
inline bool IntervalElapsed(uint32_t reference, uint32_t interval, uint32_t now) {
  return static_cast<uint32_t>(now - reference) >= interval;
}

// Sample deadlines on the job clock (milliseconds since the sampling loop began,
// from a monotonic source, so that a step of the wall clock neither stops nor
// rushes sampling). The k-th sample is due at k periods, whatever each pass
// cost, so the period does not drift. A pass held up past later deadlines (a
// slow disk, a blocking bus call) is followed by the next deadline still ahead:
// missed samples are not made up in a burst.
class SampleSchedule {
 public:
  explicit SampleSchedule(uint32_t periodMs) : periodMs_(periodMs == 0 ? 1 : periodMs), nextMs_(periodMs_) {}
  // The next deadline.
  uint64_t next() const { return nextMs_; }
  bool Due(uint64_t nowMs) const { return nowMs >= nextMs_; }
  // Takes the due sample: returns the latest deadline not after nowMs (the time
  // the sample stands for) and moves to the first deadline after nowMs.
  uint64_t Take(uint64_t nowMs);

 private:
  uint64_t periodMs_;
  uint64_t nextMs_;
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
