/*
 * Sampling-loop timing: a fixed-grid deadline schedule that counts skipped deadlines, episodes of
 * misses for the diagnostic log, and per-mechanism rules for evaluating save conditions and
 * emitting datasets.
 */
#include "jobprocess/loop_timing.h"

namespace kmard {

uint64_t SampleSchedule::Take(uint64_t nowMs) {
  // Not due: nothing moves, and the pending deadline is returned.
  if (nowMs < nextMs_) return nextMs_;
  // Worked example: next 60, period 20, now 131 gives 71/20 = 3 missed (60, 80, 100), taken 120,
  // next 140.
  const uint64_t missed = (nowMs - nextMs_) / periodMs_;
  const uint64_t taken = nextMs_ + missed * periodMs_;
  nextMs_ = taken + periodMs_;
  missed_ += missed;
  return taken;
}

MissedStretch::Change MissedStretch::Update(uint64_t nowMs, uint64_t missedTotal) {
  if (missedTotal > seen_) {
    const bool began = !open_;
    if (began) {
      open_ = true;
      // The total before this growth, so the new misses count in the stretch: seen 5, total 6
      // gives count 1.
      startTotal_ = seen_;
    }
    seen_ = missedTotal;
    lastMissMs_ = nowMs;
    return began ? Change::kBegan : Change::kNone;
  }
  // Ends only after kQuietMs without a new miss; seen_ is kept, so count() still reports the ended
  // stretch.
  if (open_ && nowMs - lastMissMs_ >= kQuietMs) {
    open_ = false;
    return Change::kEnded;
  }
  return Change::kNone;
}

SaveEvaluation SaveConditionsNeeded(LogMechanism logMechanism, bool timeElapsed) {
  switch (logMechanism) {
    case LogMechanism::kTimeAndCondition:
      return timeElapsed ? SaveEvaluation::kEvaluate : SaveEvaluation::kSkip;
    case LogMechanism::kConditionOrTime:
    case LogMechanism::kCondition:
      return SaveEvaluation::kEvaluate;
    // Mechanism kTime and any value outside the enumerators never evaluate.
    default:
      return SaveEvaluation::kSkip;
  }
}

bool DatasetDue(LogMechanism logMechanism, bool timeElapsed, bool saveResult) {
  switch (logMechanism) {
    case LogMechanism::kTime:
      return timeElapsed;
    case LogMechanism::kTimeAndCondition:
      return timeElapsed && saveResult;
    case LogMechanism::kConditionOrTime:
      return saveResult || timeElapsed;
    case LogMechanism::kCondition:
      return saveResult;
    default:
      return false;
  }
}

}  // namespace kmard
