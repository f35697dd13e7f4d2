#include "jobprocess/loop_timing.h"

#include <ctime>

namespace kmard {

uint32_t SleepSliceMicroseconds(uint32_t basicSampleTimeMs) {
  if (basicSampleTimeMs > 50) return 25000;
  if (basicSampleTimeMs >= 2) return basicSampleTimeMs * 500;
  return 500;
}

uint32_t JobClock::Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  if (!started_) {
    started_ = true;
    startMs_ = ms;
  }
  return static_cast<uint32_t>(ms - startMs_);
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
