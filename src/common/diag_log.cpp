/*
 * Routes the diagnostic-log functions to one Logger per process: the one handed to BindDiagLog or,
 * before that, a default one created on first use. The logger's true or false results are turned
 * into status codes.
 */
#include "common/diag_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/status.h"

namespace kmard {
namespace {
// Until every caller is handed its process's logger: the one the process bound,
// or one of its own that writes to standard output.
Logger* g_bound = nullptr;

Logger& Bound() {
  static Logger unbound;
  return g_bound != nullptr ? *g_bound : unbound;
}
}  // namespace

// Only the pointer is kept, so the logger has to outlive its binding; nullptr goes back to the
// default.
void BindDiagLog(Logger* logger) { g_bound = logger; }

Logger& DiagLog() { return Bound(); }

int32_t ms32_OpenLogFile(const char* path) {
  // A null path reaches the logger as empty text.
  return Bound().OpenFile(path != nullptr ? path : "") ? kStatusOk : kStatusFailure;
}

int32_t ReopenLogFile() { return Bound().Reopen() ? kStatusOk : kStatusFailure; }

int32_t ms32_LogMsg(const char* message) {
  Bound().WriteBare(LogLevel::kInfo, message != nullptr ? message : "");
  return kStatusOk;
}

int32_t ms32_CloseLogFile() { return Bound().Close() ? kStatusOk : kStatusFailure; }

char* ms32_GetTimeStamp(char* buffer) {
  const std::string stamp = LocalTimeText(time(nullptr), "%d.%m.%y_%X");
  // snprintf cuts the stamp to 31 characters plus the terminator, so the buffer needs 32.
  snprintf(buffer, 32, "%s", stamp.c_str());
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
  return Bound().WriteCaused(LogLevel::kWarning, kind, message);
}

bool LogCallerFormatted(const char* kind, const char* format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  return LogCallerLine(kind, message);
}

int64_t LogSuppressedNotes() { return Bound().WriteDueNotes(); }

// Clears only the binding; later calls go to the default logger again.
void ResetLogForTest() { g_bound = nullptr; }

}  // namespace kmard
