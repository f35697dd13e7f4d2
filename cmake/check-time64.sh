#!/bin/sh
# Fails when a 32-bit object, archive or program calls an entry of the C library
# that takes or gives a 32-bit time_t or file status:
#
#   cmake/check-time64.sh <nm> <file>...
#
# Built with 64-bit time (-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64), the C
# library's headers send each such call to its 64-bit entry (__clock_gettime64,
# __fstat64_time64, ...); the old name left among a file's undefined symbols
# means a part of it was built without the flags. A program is read through
# its dynamic symbols.
set -eu
nm=$1
shift
status=0
for file in "$@"; do
  case "$file" in
    *.a | *.o) symbols=$("$nm" --undefined-only "$file") ;;
    *) symbols=$("$nm" -D --undefined-only "$file") ;;
  esac
  old=$(printf '%s\n' "$symbols" | awk '{print $NF}' | sed 's/@.*//' |
    grep -E -x '(time|gettimeofday|clock_gettime|clock_getres|clock_nanosleep|nanosleep|localtime_r|localtime|gmtime_r|gmtime|mktime|timegm|difftime|stat|fstat|lstat|fstatat|stat64|fstat64|lstat64|fstatat64|utime|utimes|futimens|utimensat|ppoll|select|pselect|recvmsg|sendmsg|setsockopt|getsockopt|ioctl|fcntl|fcntl64|prctl|getrusage|wait3|wait4|sigtimedwait|sem_timedwait|pthread_cond_timedwait|pthread_mutex_timedlock)' |
    sort -u | tr '\n' ' ') || true
  if [ -n "$old" ]; then
    echo "check-time64: $file calls 32-bit time entries: $old" >&2
    status=1
  fi
done
exit $status
