// Diagnostic log: time-stamped lines to the log file, or to standard output
// while no log file is open. One stream per process; job processes inherit it.
#pragma once
#include <cstdint>
#include <string>

#include "common/logger.h"

namespace kmard {

// The process's logger behind the functions below: the daemon binds its own.
void BindDiagLog(Logger* logger);
Logger& DiagLog();

// Opens path for appending. Returns 0, or -1 after printing why on standard output.
int32_t ms32_OpenLogFile(const char* path);

// Writes "<time stamp> <message>\n" and flushes the log file; control characters
// of the message are written as escapes (\r, \n, \t, \x01). Always returns 0.
int32_t ms32_LogMsg(const char* message);

// Opens the log file's path again (after a rotation) and closes the old stream.
// Returns 0, or -1 with no open log or when the path cannot be opened (the old
// stream stays in use).
int32_t ReopenLogFile();

// Closes the log stream; returns the result of the close, or -1 with no open log.
int32_t ms32_CloseLogFile();

// Writes the local time as "dd.mm.yy_HH:MM:SS" into buffer (at least 32 characters).
char* ms32_GetTimeStamp(char* buffer);

// printf-style convenience: formats the message (cut to 2047 characters) and logs it.
int32_t LogFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs a line that a caller caused (a refused call, a bad argument) unless
// its kind has had its share of the current interval; what is held back is
// told as one "<kind>: <n> more lines suppressed" line when the interval ends.
// Notes already due are written first. True when the line was written.
bool LogCallerLine(const std::string& kind, const char* message);

// printf-style LogCallerLine.
bool LogCallerFormatted(const char* kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the suppressed-line notes that are due; returns when the next one is
// due (monotonic milliseconds), -1 when none is waiting.
int64_t LogSuppressedNotes();

// Forgets the log stream without closing it, as after a fork in tests.
void ResetLogForTest();

}  // namespace kmard
