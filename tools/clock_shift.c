// A stand-in for the passing of years: preloaded (LD_PRELOAD) into a program,
// it moves the program's wall clock by KMARD_CLOCK_OFFSET seconds (a signed
// decimal number), so that a test sees a few seconds before and after a date
// that lies years ahead, such as 2038-01-19 03:14:07 UTC. Only the real-time
// clocks move; the monotonic ones, which time the loops, stay.
//
// A 64-bit program reads the clock through clock_gettime, gettimeofday and time.
// A 32-bit program built with 64-bit time reads it through the C library's
// 64-bit entries (__clock_gettime64, __gettimeofday64, __time64,
// __timespec_get64); one built with 32-bit time through the old entries, which
// here fail with EOVERFLOW past 2038 as the C library's own do. No header of the
// C library's time functions is included: their declarations would rename the
// definitions below.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

// Clock ids of the kernel's interface that read the wall clock.
static int IsWallClock(int clock) {
  return clock == 0 /* REALTIME */ || clock == 5 /* REALTIME_COARSE */ || clock == 8 /* REALTIME_ALARM */ ||
         clock == 11 /* TAI */;
}

static int64_t Offset(void) {
  static volatile int known;
  static volatile int64_t offset;
  if (!known) {
    const char* text = getenv("KMARD_CLOCK_OFFSET");
    offset = text != NULL ? strtoll(text, NULL, 10) : 0;
    known = 1;
  }
  return offset;
}

static void* Next(const char* name) {
  void* next = dlsym(RTLD_NEXT, name);
  if (next == NULL) abort();  // a C library without this entry cannot be shifted
  return next;
}

#if __SIZEOF_LONG__ == 8

// The first field of struct timespec and struct timeval: the seconds.
typedef int (*ClockGettime)(int, int64_t*);
typedef int (*GetTimeOfDay)(int64_t*, void*);

EXPORT int clock_gettime(int clock, int64_t* ts) {
  static ClockGettime next;
  if (next == NULL) next = __extension__(ClockGettime) Next("clock_gettime");
  const int result = next(clock, ts);
  if (result == 0 && IsWallClock(clock)) ts[0] += Offset();
  return result;
}

EXPORT int gettimeofday(int64_t* tv, void* zone) {
  static GetTimeOfDay next;
  if (next == NULL) next = __extension__(GetTimeOfDay) Next("gettimeofday");
  const int result = next(tv, zone);
  if (result == 0 && tv != NULL) tv[0] += Offset();
  return result;
}

EXPORT int64_t time(int64_t* where) {
  int64_t ts[2];
  if (clock_gettime(0, ts) != 0) return -1;
  if (where != NULL) *where = ts[0];
  return ts[0];
}

EXPORT int timespec_get(int64_t* ts, int base) {
  return base == 1 /* TIME_UTC */ && clock_gettime(0, ts) == 0 ? base : 0;
}

#else

// struct __timespec64: 64-bit seconds, 32-bit nanoseconds and padding (the
// padding first on a big-endian machine).
struct Timespec64 {
  int64_t seconds;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  int32_t padding;
  int32_t nanoseconds;
#else
  int32_t nanoseconds;
  int32_t padding;
#endif
};
struct Timeval64 {
  int64_t seconds;
  int64_t microseconds;
};
struct Timespec32 {
  int32_t seconds;
  int32_t nanoseconds;
};
struct Timeval32 {
  int32_t seconds;
  int32_t microseconds;
};

typedef int (*ClockGettime64)(int, struct Timespec64*);
typedef int (*GetTimeOfDay64)(struct Timeval64*, void*);

EXPORT int __clock_gettime64(int clock, struct Timespec64* ts) {
  static ClockGettime64 next;
  if (next == NULL) next = __extension__(ClockGettime64) Next("__clock_gettime64");
  const int result = next(clock, ts);
  if (result == 0 && IsWallClock(clock)) ts->seconds += Offset();
  return result;
}

EXPORT int __gettimeofday64(struct Timeval64* tv, void* zone) {
  static GetTimeOfDay64 next;
  if (next == NULL) next = __extension__(GetTimeOfDay64) Next("__gettimeofday64");
  const int result = next(tv, zone);
  if (result == 0 && tv != NULL) tv->seconds += Offset();
  return result;
}

EXPORT int64_t __time64(int64_t* where) {
  struct Timespec64 ts;
  if (__clock_gettime64(0, &ts) != 0) return -1;
  if (where != NULL) *where = ts.seconds;
  return ts.seconds;
}

EXPORT int __timespec_get64(struct Timespec64* ts, int base) {
  return base == 1 /* TIME_UTC */ && __clock_gettime64(0, ts) == 0 ? base : 0;
}

// The entries of 32-bit time: what does not fit fails with EOVERFLOW.
static int Fits32(int64_t seconds) {
  if (seconds >= INT32_MIN && seconds <= INT32_MAX) return 1;
  errno = EOVERFLOW;
  return 0;
}

EXPORT int clock_gettime(int clock, struct Timespec32* ts) {
  struct Timespec64 wide;
  if (__clock_gettime64(clock, &wide) != 0 || !Fits32(wide.seconds)) return -1;
  ts->seconds = (int32_t)wide.seconds;
  ts->nanoseconds = wide.nanoseconds;
  return 0;
}

EXPORT int gettimeofday(struct Timeval32* tv, void* zone) {
  struct Timeval64 wide;
  if (__gettimeofday64(&wide, zone) != 0) return -1;
  if (tv == NULL) return 0;
  if (!Fits32(wide.seconds)) return -1;
  tv->seconds = (int32_t)wide.seconds;
  tv->microseconds = (int32_t)wide.microseconds;
  return 0;
}

EXPORT int32_t time(int32_t* where) {
  const int64_t now = __time64(NULL);
  if (!Fits32(now)) return -1;
  if (where != NULL) *where = (int32_t)now;
  return (int32_t)now;
}

#endif
