#include "jobprocess/loop_timing.h"

namespace kmard {

uint64_t SampleSchedule::Take(uint64_t nowMs) {
  if (nowMs < nextMs_) return nextMs_;
  const uint64_t missed = (nowMs - nextMs_) / periodMs_;
  const uint64_t taken = nextMs_ + missed * periodMs_;
  nextMs_ = taken + periodMs_;
  return taken;
}

SaveEvaluation SaveConditionsNeeded(LogMechanism logMechanism, bool timeElapsed) {
  switch (logMechanism) {
    case LogMechanism::kTimeAndCondition:
      return timeElapsed ? SaveEvaluation::kEvaluate : SaveEvaluation::kSkip;
    case LogMechanism::kConditionOrTime:
    case LogMechanism::kCondition:
      return SaveEvaluation::kEvaluate;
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
