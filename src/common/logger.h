// The diagnostic log of a process: lines with a level, written to the log file
// ("<stamp> <pid>: <text>"), to the journal (its native protocol, with the
// level, the pid and the job as fields) or, before either is set up, to
// standard output. The daemon owns one; a job process owns the copy the fork
// gave it and names its job.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/log_rate.h"

namespace kmard {

// The syslog priorities, as the journal and "<N>" prefixes carry them.
enum class LogLevel { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

// Where the journal takes datagrams of its native protocol.
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// An error-level line as written, with its wall-clock time.
struct LoggedError {
  time_t time = 0;
  std::string text;
};

class Logger {
 public:
  // How many error-level lines LastErrors keeps.
  static constexpr size_t kKeptErrors = 5;

  Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens path for appending and writes there from now on. False after
  // printing why on standard output (the lines keep their current target).
  bool OpenFile(const std::string& path);
  // Writes to the journal at socketPath from now on; when no socket is there,
  // to standard error with "<N>" priority prefixes. True for the journal.
  bool UseJournal(const std::string& socketPath = kJournalSocket);
  // Opens the log file's path again (after a rotation). False without a log
  // file or when the path cannot be opened (the old stream stays in use);
  // true at once for the journal and standard error.
  bool Reopen();
  // Closes the log file; nothing is written to it afterwards. False without
  // an open log file.
  bool Close();

  // In a job process: the job the lines are about (a journal field).
  void SetJob(const std::string& jobName) { job_ = jobName; }
  const std::string& job() const { return job_; }
  // The pid the lines carry: the process's own, taken again after a fork.
  pid_t pid() const;

  // printf-style lines; each is written as "<pid>: <text>".
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Notice(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line with the pid in front ("<pid>: <text>").
  void Write(LogLevel level, const std::string& text) { Emit(level, text, true); }
  // A line written as it is, without the pid in front (its text places the pid
  // itself or names something else, such as the bus's unique name).
  void WriteBare(LogLevel level, const std::string& text) { Emit(level, text, false); }

  // A line that a caller caused (a refused call, a bad argument), written as it
  // is unless a flood of such lines has met their bound (LogRateLimit); what is
  // held back is told in one line of the log's own form when the interval
  // ends. A note already due is written first. True when written.
  bool WriteCaused(LogLevel level, const std::string& text);
  // printf-style WriteCaused with the pid in front.
  bool Caused(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The bound of caller lines (tests give a small one).
  void SetCallerBound(const LogRateLimit& bound) { callerLines_ = bound; }
  // Writes the note on suppressed lines when it is due; returns when the next
  // one is due (monotonic milliseconds), -1 when none is waiting.
  int64_t WriteDueNotes();

  // The last kKeptErrors error-level lines, oldest first.
  std::vector<LoggedError> LastErrors() const { return {errors_.begin(), errors_.end()}; }

 private:
  enum class Target { kStandardOutput, kFile, kJournal, kStandardError };
  void Emit(LogLevel level, const std::string& text, bool withPid);
  // Writes the note that is due, then counts a caller's line: true when it may be written.
  bool Admitted();
  void Formatted(LogLevel level, const char* format, va_list args);
  void WriteStamped(FILE* stream, const std::string& line);
  bool SendToJournal(LogLevel level, const std::string& text);

  Target target_ = Target::kStandardOutput;
  FilePtr file_;
  std::string path_;
  UniqueFd journalFd_;
  std::string journalPath_;
  std::string job_;
  LogRateLimit callerLines_;
  std::deque<LoggedError> errors_;
};

// The local time as strftime's format gives it, built in 32 characters and at
// most 30 long ("" when it does not fit).
std::string LocalTimeText(time_t time, const char* format);
// The stamp of a log line and of a DLF header's Date+Time line:
// "dd.mm.yy_HH:MM:SS" (two-digit year, unambiguous until 2099; the journal
// carries its own time). Log collectors and scripts on a device read it.
constexpr const char* kTimeStampFormat = "%d.%m.%y_%X";

// The text with every control character written as an escape (\r, \n, \t,
// \x01), so that no text from outside can start a line of its own or hide in
// the log. keepNewlines leaves line ends as they are (the journal keeps a
// multi-line value as one entry).
std::string EscapedLogText(const std::string& text, bool keepNewlines = false);

// One datagram of the journal's native protocol with the fields in order;
// a value with a line end takes the binary form (name, line end, 64-bit
// little-endian length, value, line end).
std::string JournalDatagram(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace kmard
