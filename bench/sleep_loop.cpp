// The cheapest periodic loop there is, the baseline of a job's wake-ups and CPU:
// sleeps to absolute deadlines PERIOD_MS apart and does nothing else.
//   sleep_loop PERIOD_MS
#include <time.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const long period = argc > 1 ? atol(argv[1]) : 1000;
  if (period < 1) return 2;
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    next.tv_nsec += period * 1000000L;
    next.tv_sec += next.tv_nsec / 1000000000L;
    next.tv_nsec %= 1000000000L;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}
