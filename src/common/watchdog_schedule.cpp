/*
 * Converts CLOCK_MONOTONIC into whole milliseconds for the watchdog schedule's readings.
 */
#include "common/watchdog_schedule.h"

#include <time.h>

namespace kmard {

int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace kmard
