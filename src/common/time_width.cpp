// Every program of this system runs for years on a 32-bit controller: its
// clock readings, time stamps and file sizes must hold past 2038-01-19 03:14:07
// UTC and beyond 2 GiB. The build asks the C library for 64-bit time and file
// offsets (_TIME_BITS=64, _FILE_OFFSET_BITS=64 in the top CMakeLists.txt); a
// build that lost them stops here instead of failing in the field.
#include <sys/types.h>

#include <ctime>

static_assert(sizeof(time_t) == 8, "time_t must be 64-bit: build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");
static_assert(sizeof(off_t) == 8, "off_t must be 64-bit: build with -D_FILE_OFFSET_BITS=64");
