/*
 * Writes the program's diagnostic lines to one target at a time: an appended file, standard
 * output, standard error or the journal's datagram socket. Every line passes through Emit, which
 * keeps the latest error lines in memory, escapes control characters for text targets and falls
 * back to standard error when a journal send fails. The printf-style level methods format into a
 * fixed buffer. Caused and WriteCaused first write any suppression note that is due and then ask
 * the caller-line limit, so a note always comes ahead of the lines of the next interval.
 */
#include "common/logger.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "common/file_io.h"
#include "common/watchdog_schedule.h"

namespace kmard {
namespace {

constexpr size_t kMaxMessage = 2048;  // a formatted line is cut to 2047 characters

// Any byte below 0x20, or DEL, counts, including tab and newline. A text without one is returned
// by EscapedLogText as it is.
bool HasControl(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A path of sizeof sun_path characters or more is refused, because the copy includes the
// terminating NUL. An empty path is refused too.
bool FillAddress(const std::string& path, sockaddr_un& address) {
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::string LocalTimeText(time_t time, const char* format) {
  struct tm local;
  char buffer[32];
  // strftime gets 31 of the 32 bytes. A result that does not fit, or a failed conversion, yields
  // "".
  if (localtime_r(&time, &local) == nullptr || strftime(buffer, 31, format, &local) == 0) return "";
  return buffer;
}

std::string EscapedLogText(const std::string& text, bool keepNewlines) {
  if (!HasControl(text)) return text;
  std::string escaped;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      escaped += ch;
    } else if (c == '\n') {
      // SendToJournal passes keepNewlines as true, because the datagram frames values that span
      // lines. Otherwise a newline becomes the two characters \n, so one entry stays on one line.
      escaped += keepNewlines ? "\n" : "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      char code[8];
      // Any other control byte becomes \xNN; for example, byte 0x1b becomes \x1b.
      snprintf(code, sizeof code, "\\x%02x", c);
      escaped += code;
    }
  }
  return escaped;
}

std::string JournalDatagram(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string datagram;
  for (const auto& [name, value] : fields) {
    datagram += name;
    // A value without a newline is sent as NAME=value. A value with one is sent as NAME, a
    // newline, a 64-bit length and the raw value. For example, "a\nb" gives MESSAGE, newline, the
    // bytes 03 00 00 00 00 00 00 00, then a, newline, b and a closing newline.
    if (value.find('\n') == std::string::npos) {
      datagram += '=';
    } else {
      datagram += '\n';
      // The length is little-endian whatever the byte order of the machine.
      uint64_t length = value.size();
      for (int i = 0; i < 8; ++i, length >>= 8) datagram += static_cast<char>(length & 0xff);
    }
    datagram += value;
    datagram += '\n';
  }
  return datagram;
}

Logger::Logger() = default;

pid_t Logger::pid() const { return getpid(); }

bool Logger::OpenFile(const std::string& path) {
  // An empty path is refused without an open attempt. On failure, the previous stream and target
  // stay as they were.
  FILE* f = !path.empty() ? FopenNoFollow(path.c_str(), "a+", true) : nullptr;
  if (f == nullptr) {
    printf("Can not open log file '%s' to write to.\n", path.c_str());
    return false;
  }
  file_.reset(f);
  path_ = path;
  target_ = Target::kFile;
  return true;
}

bool Logger::UseJournal(const std::string& socketPath) {
  struct stat st;
  sockaddr_un address;
  // Only an existing socket node is used. Anything else, or a failed socket(), leaves the logger
  // on standard error and returns false. The socket is not connected, so each send names the path
  // again.
  if (stat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && FillAddress(socketPath, address)) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      journalFd_.reset(fd);
      journalPath_ = socketPath;
      target_ = Target::kJournal;
      return true;
    }
  }
  target_ = Target::kStandardError;
  return false;
}

bool Logger::Reopen() {
  // Standard output, the target after Close, is not a file that can be reopened, so it gives
  // false.
  if (target_ == Target::kJournal || target_ == Target::kStandardError) return true;  // nothing to reopen
  if (target_ != Target::kFile) return false;
  FILE* f = FopenNoFollow(path_.c_str(), "a+", true);
  if (f == nullptr) return false;  // the old stream stays in use
  file_.reset(f);
  return true;
}

bool Logger::Close() {
  if (target_ != Target::kFile) return false;
  target_ = Target::kStandardOutput;
  // The target moves to standard output before the stream is closed, so later lines never reach a
  // closed stream. release() hands the FILE to fclose, so file_ does not close it a second time.
  return fclose(file_.release()) == 0;
}

void Logger::WriteStamped(FILE* stream, const std::string& line) {
  fprintf(stream, "%s %s\n", LocalTimeText(time(nullptr), kTimeStampFormat).c_str(), line.c_str());
  fflush(stream);
}

bool Logger::SendToJournal(LogLevel level, const std::string& text) {
  sockaddr_un address;
  // The address is rebuilt from journalPath_ on each send.
  if (!journalFd_ || !FillAddress(journalPath_, address)) return false;
  std::vector<std::pair<std::string, std::string>> fields = {
      {"MESSAGE", EscapedLogText(text, true)},
      {"PRIORITY", std::to_string(static_cast<int>(level))},
      {"SYSLOG_IDENTIFIER", "kmard"},
      {"SYSLOG_PID", std::to_string(static_cast<int>(pid()))},
  };
  if (!job_.empty()) fields.emplace_back("KMARD_JOB", job_);
  const std::string datagram = JournalDatagram(fields);
  ssize_t sent;
  // Never waits for a journal that is behind: the line then goes to standard error.
  do {
    sent = sendto(journalFd_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                  reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (sent < 0 && errno == EINTR);
  // A short or refused send counts as a failure, and Emit then writes the line to standard error.
  return sent == static_cast<ssize_t>(datagram.size());
}

void Logger::Emit(LogLevel level, const std::string& text, bool withPid) {
  // With withPid the process id leads the line, as in "1234: text". The journal gets the bare
  // text, since SYSLOG_PID carries the id there.
  const std::string line = withPid ? std::to_string(static_cast<int>(pid())) + ": " + text : text;
  if (level == LogLevel::kError) {
    // Error lines are kept whatever the target, in a queue of at most kKeptErrors entries, with
    // the oldest dropped first.
    if (errors_.size() == kKeptErrors) errors_.pop_front();
    errors_.push_back(LoggedError{time(nullptr), line});
  }
  switch (target_) {
    case Target::kFile:
      WriteStamped(file_.get(), EscapedLogText(line));
      return;
    case Target::kStandardOutput:
      WriteStamped(stdout, EscapedLogText(line));
      return;
    case Target::kJournal:
      if (SendToJournal(level, text)) return;
      [[fallthrough]];  // a journal that is gone or refuses: standard error
    case Target::kStandardError:
      // The level number leads the line in angle brackets, ahead of the escaped text.
      fprintf(stderr, "<%d>%s\n", static_cast<int>(level), EscapedLogText(line).c_str());
      fflush(stderr);
      return;
  }
}

void Logger::Formatted(LogLevel level, const char* format, va_list args) {
  char message[kMaxMessage];
  // A message longer than 2047 characters is cut; vsnprintf terminates the buffer in either case.
  vsnprintf(message, sizeof message, format, args);
  Emit(level, message, true);
}

// Each level method collects its variadic arguments and hands them to Formatted, then ends the
// list after the call.
#define KMARD_LOGGER_LEVEL(Name, level)        \
  void Logger::Name(const char* format, ...) { \
    va_list args;                              \
    va_start(args, format);                    \
    Formatted(level, format, args);            \
    va_end(args);                              \
  }
KMARD_LOGGER_LEVEL(Error, LogLevel::kError)
KMARD_LOGGER_LEVEL(Warning, LogLevel::kWarning)
KMARD_LOGGER_LEVEL(Notice, LogLevel::kNotice)
KMARD_LOGGER_LEVEL(Info, LogLevel::kInfo)
KMARD_LOGGER_LEVEL(Debug, LogLevel::kDebug)
#undef KMARD_LOGGER_LEVEL

bool Logger::Admitted() {
  // Due notes are written before the limit is asked, which is the order Admit requires, so a note
  // for an interval that has ended comes ahead of the first line of the next one.
  WriteDueNotes();
  return callerLines_.Admit(MonotonicMs());
}

bool Logger::WriteCaused(LogLevel level, const std::string& text) {
  if (!Admitted()) return false;
  WriteBare(level, text);
  return true;
}

bool Logger::Caused(LogLevel level, const char* format, ...) {
  // A refused line is never formatted, and the false return tells the caller the line was only
  // counted.
  if (!Admitted()) return false;
  va_list args;
  va_start(args, format);
  Formatted(level, format, args);
  va_end(args);
  return true;
}

int64_t Logger::WriteDueNotes() {
  if (callerLines_.NextNoteMs() < 0) return -1;  // nothing held back: no clock reading
  if (const auto note = callerLines_.TakeDueNote(MonotonicMs())) {
    // The note goes through Warning rather than Caused, so the limit it reports on never holds it
    // back.
    Warning("kmard: %llu lines caused by callers suppressed after %u in %lld s",
            static_cast<unsigned long long>(note->lines), note->written,
            static_cast<long long>(note->intervalMs / 1000));
  }
  // Returns the monotonic time at which the next note falls due, or -1 when none is pending.
  return callerLines_.NextNoteMs();
}

}  // namespace kmard
