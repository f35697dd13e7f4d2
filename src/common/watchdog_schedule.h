// When the next watchdog trigger is due. Readings come from a monotonic clock,
// so a step of the wall clock (a time sync at boot) neither stops the triggers
// nor bunches them.
#pragma once
#include <cstdint>
#include <limits>

namespace kmard {

constexpr int64_t kWatchdogPeriodMs = 5000;

// Triggers go out at the first reading and then at least kWatchdogPeriodMs
// apart, counted from the trigger before: never early because something else
// (a method call, a blocking call ahead) happens to wake the loop.
class WatchdogSchedule {
 public:
  // True at the first reading, then once kWatchdogPeriodMs have passed since the last trigger.
  bool Due(int64_t nowMs) const { return nowMs >= nextMs_; }
  // Records a trigger sent at nowMs.
  void Triggered(int64_t nowMs) { nextMs_ = nowMs + kWatchdogPeriodMs; }
  // True when a trigger is to be sent at nowMs, which is then recorded as sent.
  bool Feed(int64_t nowMs) {
    if (!Due(nowMs)) return false;
    Triggered(nowMs);
    return true;
  }
  // When the next trigger is due; the lowest int64_t before the first one.
  int64_t NextMs() const { return nextMs_; }

 private:
  int64_t nextMs_ = std::numeric_limits<int64_t>::min();
};

// Milliseconds of CLOCK_MONOTONIC.
int64_t MonotonicMs();

}  // namespace kmard
