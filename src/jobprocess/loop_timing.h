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
// slow disk, a blocking bus call, a pass that costs more than the period) is
// followed by the next deadline still ahead: missed samples are not made up in
// a burst, they are counted.
class SampleSchedule {
 public:
  explicit SampleSchedule(uint32_t periodMs) : periodMs_(periodMs == 0 ? 1 : periodMs), nextMs_(periodMs_) {}
  // The next deadline.
  uint64_t next() const { return nextMs_; }
  bool Due(uint64_t nowMs) const { return nowMs >= nextMs_; }
  // Takes the due sample: returns the latest deadline not after nowMs (the time
  // the sample stands for) and moves to the first deadline after nowMs. The
  // deadlines passed over on the way count as missed.
  uint64_t Take(uint64_t nowMs);
  // Samples missed since the start.
  uint64_t missed() const { return missed_; }

 private:
  uint64_t periodMs_;
  uint64_t nextMs_;
  uint64_t missed_ = 0;
};

// Stretches of missed samples, so that the diagnostic log gets one line when
// sampling falls behind and one with the count when it keeps up again, however
// long the stretch lasts. A stretch ends at the first sample taken in time at
// least kQuietMs after the last miss, so that a pass that costs about one period
// (now in time, now late) makes one stretch, not a line per sample.
class MissedStretch {
 public:
  static constexpr uint64_t kQuietMs = 1000;
  enum class Change { kNone, kBegan, kEnded };
  // After each sample taken: nowMs on the job clock, missedTotal the schedule's count.
  Change Update(uint64_t nowMs, uint64_t missedTotal);
  bool open() const { return open_; }
  // Samples missed in the current stretch, or in the last one once it ended.
  uint64_t count() const { return seen_ - startTotal_; }

 private:
  bool open_ = false;
  uint64_t seen_ = 0;
  uint64_t startTotal_ = 0;
  uint64_t lastMissMs_ = 0;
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
