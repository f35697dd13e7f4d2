// A csv logger written by hand, the baseline of a job's work per sample: every
// PERIOD_MS (to absolute deadlines) it copies VARIABLES 32-bit values out of a
// System V shared memory segment, as a job reads its datapool lists, formats a
// time stamp and the values as one csv line and writes the line to FILE with
// one write(). The segment is its own and is marked for removal at once.
//   csv_logger PERIOD_MS VARIABLES FILE
#include <fcntl.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: csv_logger PERIOD_MS VARIABLES FILE\n");
    return 2;
  }
  const long period = atol(argv[1]);
  const int variables = atoi(argv[2]);
  if (period < 1 || variables < 1) return 2;
  const int segment = shmget(IPC_PRIVATE, static_cast<size_t>(variables) * 4, IPC_CREAT | 0600);
  if (segment < 0) return 1;
  auto* values = static_cast<uint32_t*>(shmat(segment, nullptr, 0));
  shmctl(segment, IPC_RMID, nullptr);
  if (values == reinterpret_cast<uint32_t*>(-1)) return 1;
  for (int i = 0; i < variables; ++i) values[i] = static_cast<uint32_t>(i * 1000 + 7);
  const int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  std::string line;
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    next.tv_nsec += period * 1000000L;
    next.tv_sec += next.tv_nsec / 1000000000L;
    next.tv_nsec %= 1000000000L;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char text[64];
    const size_t n = strftime(text, sizeof text, "%d.%m.%y %H:%M:%S", &local);
    snprintf(text + n, sizeof text - n, ":%03ld;", static_cast<long>(now.tv_usec / 1000));
    line.assign(text);
    for (int i = 0; i < variables; ++i) {
      uint32_t value;
      memcpy(&value, &values[i], sizeof value);
      snprintf(text, sizeof text, "%u;", value);
      line += text;
    }
    line += '\n';
    if (write(fd, line.data(), line.size()) < 0) return 1;
  }
}
