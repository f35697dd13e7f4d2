#include "common/diag_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/file_io.h"
#include "common/log_rate.h"
#include "common/status.h"
#include "common/watchdog_schedule.h"

namespace kmard {
namespace {
FILE* g_log = nullptr;
bool g_closed = false;
std::string g_path;
// Part of the log stream, like it one per process.
LogRateLimit g_callerLines(kCallerLinesPerInterval, kCallerLineIntervalMs);

// The text with every control character written as an escape, so that no
// text from outside can start a line of its own or hide in the log.
std::string Escaped(const char* message) {
  std::string text;
  for (const char* p = message; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f) {
      text += *p;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else {
      char code[8];
      snprintf(code, sizeof code, "\\x%02x", c);
      text += code;
    }
  }
  return text;
}

bool HasControl(const char* message) {
  for (const char* p = message; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}
}  // namespace

int32_t ms32_OpenLogFile(const char* path) {
  FILE* f = path != nullptr ? FopenNoFollow(path, "a+", true) : nullptr;
  if (f == nullptr) {
    printf("Can not open log file '%s' to write to.\n", path != nullptr ? path : "");
    return kStatusFailure;
  }
  g_log = f;
  g_closed = false;
  g_path = path;
  return kStatusOk;
}

int32_t ReopenLogFile() {
  if (g_log == nullptr || g_closed) return kStatusFailure;
  FILE* f = FopenNoFollow(g_path.c_str(), "a+", true);
  if (f == nullptr) return kStatusFailure;  // the old stream stays in use
  fclose(g_log);
  g_log = f;
  return kStatusOk;
}

int32_t ms32_LogMsg(const char* message) {
  char stamp[32];
  ms32_GetTimeStamp(stamp);
  if (message == nullptr) message = "";
  std::string escaped;
  if (HasControl(message)) {
    escaped = Escaped(message);
    message = escaped.c_str();
  }
  if (g_log != nullptr && !g_closed) {
    fprintf(g_log, "%s %s\n", stamp, message);
    fflush(g_log);
  } else {
    printf("%s %s\n", stamp, message);
  }
  return kStatusOk;
}

int32_t ms32_CloseLogFile() {
  if (g_log == nullptr || g_closed) return kStatusFailure;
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

bool LogCallerLine(const std::string& kind, const char* message) {
  LogSuppressedNotes();
  if (!g_callerLines.Admit(kind, MonotonicMs())) return false;
  ms32_LogMsg(message);
  return true;
}

bool LogCallerFormatted(const char* kind, const char* format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  return LogCallerLine(kind, message);
}

int64_t LogSuppressedNotes() {
  const int64_t now = MonotonicMs();
  for (const std::string& note : g_callerLines.TakeDueNotes(now)) ms32_LogMsg(note.c_str());
  return g_callerLines.NextNoteMs();
}

void ResetLogForTest() {
  g_log = nullptr;
  g_closed = false;
  g_path.clear();
}

}  // namespace kmard
