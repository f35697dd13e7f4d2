#include "common/diag_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace kmard {
namespace {
FILE* g_log = nullptr;
bool g_closed = false;
}  // namespace

int32_t ms32_OpenLogFile(const char* path) {
  FILE* f = path != nullptr ? fopen(path, "a+e") : nullptr;
  if (f == nullptr) {
    printf("Can not open log file '%s' to write to.\n", path != nullptr ? path : "");
    return -1;
  }
  g_log = f;
  g_closed = false;
  return 0;
}

int32_t ms32_LogMsg(const char* message) {
  char stamp[32];
  ms32_GetTimeStamp(stamp);
  if (message == nullptr) message = "";
  if (g_log != nullptr && !g_closed) {
    fprintf(g_log, "%s %s\n", stamp, message);
    fflush(g_log);
  } else {
    printf("%s %s\n", stamp, message);
  }
  return 0;
}

int32_t ms32_CloseLogFile() {
  if (g_log == nullptr || g_closed) return -1;
  g_closed = true;  // the handle stays; nothing logs after the close
  return fclose(g_log);
}

char* ms32_GetTimeStamp(char* buffer) {
  time_t now = time(nullptr);
  struct tm local;
  buffer[0] = '\0';
  if (localtime_r(&now, &local) != nullptr && strftime(buffer, 31, "%d.%m.%y_%X", &local) == 0) {
    buffer[0] = '\0';
  }
  return buffer;
}

int32_t LogFormatted(const char* format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  return ms32_LogMsg(message);
}

void ResetLogForTest() {
  g_log = nullptr;
  g_closed = false;
}

}  // namespace kmard
