/*
 * Tests the Logger against each target it can have: a log file read back and matched by pattern,
 * captured standard output and standard error, and a unix datagram socket in a temporary folder
 * whose datagrams are parsed back into journal fields. Each test builds its own Logger, so no
 * target, job or caller bound carries over from one test to the next. Only the flood test depends
 * on time: it polls WriteDueNotes until the note on held-back lines has been written.
 */
#include "common/logger.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "testutil/temp_dir.h"

namespace kmard {
namespace {

using test::ReadText;

// "dd.mm.yy_HH:MM:SS", as log collectors on a device read it.
const std::string kStamp = R"(\d\d\.\d\d\.\d\d_\d\d:\d\d:\d\d)";
// A stamp such as "04.12.26_06:33:17" has six two-digit parts and five separators, 12 + 5 = 17
// characters; the standard-output test splits each line at this length.
constexpr size_t kStampLength = 17;

std::string Pid() { return std::to_string(getpid()); }

TEST(Logger, AppendsStampedLinesWithThePidAndNeverTruncates) {
  test::TempDir temp;
  const std::string path = temp / "log";
  { std::ofstream(path) << "earlier line\n"; }
  Logger log;
  ASSERT_TRUE(log.OpenFile(path));
  // WriteBare puts no pid in front, so the expected line is just the stamp, a space and the text.
  log.WriteBare(LogLevel::kNotice, "kmard daemon started.");
  log.Info("fn: %s", "text");
  EXPECT_TRUE(log.Close());
  // The first Close closed the file, so a second one finds nothing open and returns false.
  EXPECT_FALSE(log.Close());
  const std::string text = ReadText(path);
  EXPECT_TRUE(std::regex_match(text, std::regex("earlier line\n" + kStamp + " kmard daemon started\\.\n" + kStamp +
                                                " " + Pid() + ": fn: text\n")))
      << text;
}

// Day, month, two-digit year and the time, also past 2038.
TEST(Logger, StampIsDayMonthTwoDigitYearAndTime) {
  const char* const zone = getenv("TZ");
  // TZ is saved and restored so that pinning UTC here does not change local time for the tests
  // that run after this one; tzset makes the C library read the changed variable.
  const std::string saved = zone != nullptr ? zone : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ("04.12.26_06:33:17", LocalTimeText(1796365997, kTimeStampFormat));
  // 2209086245 is larger than 2147483647, the greatest 32-bit signed value, so this case passes
  // only with the 64-bit time_t the build requires.
  EXPECT_EQ("02.01.40_03:04:05", LocalTimeText(2209086245, kTimeStampFormat));
  if (zone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Logger, ControlCharactersCannotForgeLines) {
  const struct {
    const char* message;
    const char* logged;
  } cases[] = {
      {"job\r\n01.01.70_00:00:00 forged", "job\\r\\n01.01.70_00:00:00 forged"},
      {"a\x01"
       "b\x7f"
       "c\td",
       "a\\x01b\\x7fc\\td"},
      {"plain \\ text", "plain \\ text"},
  };
  // A fresh Logger has no target set up, so it writes to standard output, which CaptureStdout
  // collects.
  Logger log;  // no file: standard output
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    log.WriteBare(LogLevel::kInfo, c.message);
    // Flushed before the capture is read, so that a line still buffered in stdout is part of the
    // capture.
    fflush(stdout);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(line.substr(0, kStampLength), std::regex(kStamp))) << line;
    // The stamp changes with the clock and is matched by pattern; the rest is compared exactly. In
    // the first case the escaped \r\n keeps the fake stamp on the same line, and in the last a
    // backslash is not a control character and stays single.
    EXPECT_EQ(std::string(" ") + c.logged + "\n", line.substr(kStampLength)) << c.logged;
  }
}

TEST(Logger, ReopenFollowsARotatedFile) {
  test::TempDir temp;
  const std::string path = temp / "log";
  Logger log;
  // Before OpenFile there is no log file path, so Reopen has nothing to open again and returns
  // false.
  EXPECT_FALSE(log.Reopen());
  ASSERT_TRUE(log.OpenFile(path));
  log.Info("before");
  // The rename leaves the open stream on the renamed file, so "still old" lands in log.1; only
  // Reopen creates a new file at the original path.
  ASSERT_EQ(0, rename(path.c_str(), (path + ".1").c_str()));
  log.Info("still old");
  ASSERT_TRUE(log.Reopen());
  log.Info("after");
  EXPECT_TRUE(log.Close());
  // After Close, Reopen finds no log file and returns false.
  EXPECT_FALSE(log.Reopen());
  EXPECT_NE(std::string::npos, ReadText(path + ".1").find("still old"));
  const std::string now = ReadText(path);
  EXPECT_NE(std::string::npos, now.find("after"));
  // The new file begins empty, so "before" can only be in the renamed one.
  EXPECT_EQ(std::string::npos, now.find("before"));
}

TEST(Logger, UnopenableFileIsReported) {
  Logger log;
  testing::internal::CaptureStdout();
  // The folder does not exist, so opening fails and the reason goes to standard output, the target
  // the Logger still has.
  EXPECT_FALSE(log.OpenFile("/nonexistent-folder/k.log"));
  fflush(stdout);
  EXPECT_EQ("Can not open log file '/nonexistent-folder/k.log' to write to.\n", testing::internal::GetCapturedStdout());
}

TEST(Logger, KeepsTheLastErrorsWithTheirTimes) {
  Logger log;
  testing::internal::CaptureStdout();
  const time_t before = time(nullptr);
  for (int i = 1; i <= 7; ++i) {
    log.Error("failure %d", i);
    // Seven errors with warnings between them; only error-level lines enter the kept list.
    log.Warning("warning %d", i);  // not an error: not kept
  }
  // The eighth error line: with five kept, failures 1 to 3 are dropped, leaving failures 4 to 7
  // and then "bare".
  log.WriteBare(LogLevel::kError, "bare");
  // The captured output is discarded; only the kept errors are checked.
  testing::internal::GetCapturedStdout();
  const std::vector<LoggedError> errors = log.LastErrors();
  ASSERT_EQ(Logger::kKeptErrors, errors.size());
  const char* expected[] = {"failure 4", "failure 5", "failure 6", "failure 7"};
  for (size_t i = 0; i < 4; ++i) {
    // A kept text is the line as formatted: with the pid in front for Error, without it for
    // WriteBare.
    EXPECT_EQ(Pid() + ": " + expected[i], errors[i].text);
    EXPECT_GE(errors[i].time, before);
  }
  EXPECT_EQ("bare", errors.back().text);
}

// Lines callers cause are written unchanged; beyond the bound (a small one
// here) they are counted, and the count is told in a line of the log's own form.
TEST(Logger, WritesCallerLinesUnchangedAndCountsAFlood) {
  test::TempDir temp;
  const std::string path = temp / "log";
  Logger log;
  ASSERT_TRUE(log.OpenFile(path));
  size_t written = 0;
  // With the default bound all 200 caller lines are written and no note is waiting, so
  // WriteDueNotes returns -1.
  for (uint32_t i = 0; i < 200; ++i) written += log.Caused(LogLevel::kError, "refused %u", i) ? 1 : 0;
  EXPECT_EQ(200u, written);
  EXPECT_EQ(-1, log.WriteDueNotes());

  // With the smaller bound set here, two of the five identical lines are written and three are
  // held back, as the note expected below counts.
  log.SetCallerBound(LogRateLimit(2, 1000, 1));
  written = 0;
  for (int i = 0; i < 5; ++i) written += log.WriteCaused(LogLevel::kError, "ERROR: f: flood") ? 1 : 0;
  EXPECT_EQ(2u, written);
  // Held-back lines leave a note waiting, so WriteDueNotes returns its positive due time.
  EXPECT_GT(log.WriteDueNotes(), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls until WriteDueNotes returns -1, meaning the note was written and nothing waits; the
  // ten-second deadline keeps a logger that never writes the note from hanging the test.
  while (log.WriteDueNotes() >= 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  log.Close();
  const std::string text = ReadText(path);
  for (const char* line : {" refused 0\n", " refused 199\n"}) EXPECT_NE(std::string::npos, text.find(line)) << line;
  // The note carries the pid in front and is the last line of the file: "$" after its line end
  // shows nothing was written after it.
  EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n)" + kStamp + " " + Pid() +
                                                 ": kmard: 3 lines caused by callers suppressed after 2 in 1 s\n$")))
      << text;
}

// A unix datagram socket standing in for the journal: each datagram parsed
// into its fields, in the simple and in the binary form.
class JournalStandIn {
 public:
  // Binds a unix datagram socket at path; a Logger's UseJournal given the same path then sends its
  // datagrams here.
  explicit JournalStandIn(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address));
  }
  ~JournalStandIn() { close(fd_); }

  // Reads one waiting datagram without blocking; an empty map means nothing was there to read.
  std::map<std::string, std::string> Next() {
    char buffer[65536];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    std::map<std::string, std::string> fields;
    if (got <= 0) return fields;
    const std::string datagram(buffer, static_cast<size_t>(got));
    size_t at = 0;
    while (at < datagram.size()) {
      // In the simple form a name ends at '=', in the binary form at a line end followed by the
      // length.
      const size_t end = datagram.find_first_of("=\n", at);
      if (end == std::string::npos) break;
      const std::string name = datagram.substr(at, end - at);
      if (datagram[end] == '=') {
        const size_t lineEnd = datagram.find('\n', end);
        fields[name] = datagram.substr(end + 1, lineEnd - end - 1);
        at = lineEnd + 1;
      } else {
        uint64_t length = 0;
        // The eight length bytes are little-endian: reading from the last byte down and shifting
        // left puts the first byte lowest, e.g. bytes 05 00 00 00 00 00 00 00 give length 5.
        for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(datagram[end + 1 + i]);
        // The value starts after the name's line end and the 8 length bytes, hence end + 9; one
        // line end follows it, hence the next name at end + 10 + length.
        fields[name] = datagram.substr(end + 9, length);
        EXPECT_EQ('\n', datagram[end + 9 + length]) << name;
        at = end + 10 + length;
      }
    }
    return fields;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(Logger, JournalGetsEachLineWithItsPriorityAndFields) {
  test::TempDir temp;
  JournalStandIn journal(temp / "socket");
  Logger log;
  ASSERT_TRUE(log.UseJournal(temp / "socket"));
  const struct {
    LogLevel level;
    const char* priority;
  } cases[] = {{LogLevel::kError, "3"},
               {LogLevel::kWarning, "4"},
               {LogLevel::kNotice, "5"},
               {LogLevel::kInfo, "6"},
               {LogLevel::kDebug, "7"}};
  for (const auto& c : cases) {
    log.Write(c.level, "job trip started");
    std::map<std::string, std::string> fields = journal.Next();
    // Each LogLevel's value is its syslog priority, so PRIORITY carries that number as text.
    EXPECT_EQ(c.priority, fields["PRIORITY"]);
    EXPECT_EQ("job trip started", fields["MESSAGE"]);  // the pid is a field of its own
    EXPECT_EQ("kmard", fields["SYSLOG_IDENTIFIER"]);
    EXPECT_EQ(Pid(), fields["SYSLOG_PID"]);
    // SetJob was never called, so no job field is sent at all.
    EXPECT_EQ(0u, fields.count("KMARD_JOB"));
  }
}

TEST(Logger, JournalKeepsMultiLineTextsWhole) {
  test::TempDir temp;
  JournalStandIn journal(temp / "socket");
  Logger log;
  ASSERT_TRUE(log.UseJournal(temp / "socket"));
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"one line", "one line"},
      {"first\nsecond\n", "first\nsecond\n"},
      {"MESSAGE=forged\nPRIORITY=0", "MESSAGE=forged\nPRIORITY=0"},
      {"bell\x07 and tab\t", "bell\\x07 and tab\\t"},
  };
  for (const auto& c : cases) {
    // Line ends stay in the journal's MESSAGE, carried in the binary form, so text that looks like
    // further fields stays inside it and PRIORITY remains 6; other control characters are still
    // escaped, as the last case shows.
    log.WriteBare(LogLevel::kInfo, c.text);
    std::map<std::string, std::string> fields = journal.Next();
    EXPECT_EQ(c.message, fields["MESSAGE"]);
    EXPECT_EQ("6", fields["PRIORITY"]) << c.text;
  }
}

TEST(Logger, JournalNamesTheJobOfAJobProcess) {
  test::TempDir temp;
  JournalStandIn journal(temp / "socket");
  Logger log;
  ASSERT_TRUE(log.UseJournal(temp / "socket"));
  // The child works on its own copy of log: SetJob there changes only that copy, and the pid is
  // taken again after the fork, so the datagram carries the child's pid.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    log.SetJob("trip");
    log.Notice("I'm started");
    // _exit leaves at once, without running the test framework's teardown or flushing the stdio
    // buffers copied from the parent.
    _exit(0);
  }
  int status = 0;
  // Waiting for the child makes sure its datagram has been sent before Next reads without
  // blocking.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  std::map<std::string, std::string> fields = journal.Next();
  EXPECT_EQ("trip", fields["KMARD_JOB"]);
  EXPECT_EQ(std::to_string(child), fields["SYSLOG_PID"]);
  EXPECT_EQ("I'm started", fields["MESSAGE"]);
}

// A journal that reads nothing fills its queue; the lines after that go to
// standard error instead of holding the process (a sampling job) in the send.
TEST(Logger, AJournalThatFallsBehindNeverHoldsTheWriter) {
  test::TempDir temp;
  JournalStandIn journal(temp / "socket");
  Logger log;
  ASSERT_TRUE(log.UseJournal(temp / "socket"));
  testing::internal::CaptureStderr();
  // Nothing reads the socket during the loop, so its queue fills; later lines go to standard error
  // with the "<6>" prefix instead of blocking the send.
  for (int i = 0; i < 5000; ++i) log.Info("line %d", i);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("<6>" + Pid() + ": line 4999\n"));
  // The first line did reach the socket and is still waiting there unread.
  EXPECT_EQ("line 0", journal.Next()["MESSAGE"]);
}

TEST(Logger, WithoutJournalLinesGoToStandardErrorWithTheirPriority) {
  test::TempDir temp;
  Logger log;
  // No socket exists at this path, so UseJournal returns false and lines go to standard error.
  EXPECT_FALSE(log.UseJournal(temp / "no-socket"));
  testing::internal::CaptureStderr();
  log.Error("could not %s", "start");
  log.WriteBare(LogLevel::kNotice, "kmard daemon started.\nsecond");
  // Each line starts with "<N>" for its level; the newline in the bare text is escaped here
  // because, unlike in the journal, a raw line end would start a line of its own.
  EXPECT_EQ("<3>" + Pid() + ": could not start\n<5>kmard daemon started.\\nsecond\n",
            testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace kmard
