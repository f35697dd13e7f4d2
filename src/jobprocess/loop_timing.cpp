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

SaveEvaluation SaveConditionsNeeded(uint32_t logMechanism, bool timeElapsed) {
  switch (logMechanism) {
    case 2:
      return timeElapsed ? SaveEvaluation::kEvaluate : SaveEvaluation::kSkip;
    case 3:
    case 4:
      return SaveEvaluation::kEvaluate;
    default:
      return SaveEvaluation::kSkip;
  }
}

bool DatasetDue(uint32_t logMechanism, bool timeElapsed, bool saveResult) {
  switch (logMechanism) {
    case 1:
      return timeElapsed;
    case 2:
      return timeElapsed && saveResult;
    case 3:
      return saveResult || timeElapsed;
    case 4:
      return saveResult;
    default:
      return false;
  }
}

}  // namespace kmard
