#include "common/diag_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "testutil/temp_dir.h"

namespace kmard {
namespace {

using test::ReadText;

TEST(DiagLog, TimeStampIsDayMonthYearAndTime) {
  char stamp[32];
  EXPECT_TRUE(std::regex_match(ms32_GetTimeStamp(stamp), std::regex(R"(\d\d\.\d\d\.\d\d_\d\d:\d\d:\d\d)"))) << stamp;
}

TEST(DiagLog, AppendsStampedLinesAndNeverTruncates) {
  test::TempDir temp;
  const std::string path = temp / "log";
  { std::ofstream(path) << "earlier line\n"; }
  ASSERT_EQ(0, ms32_OpenLogFile(path.c_str()));
  EXPECT_EQ(0, ms32_LogMsg("kmard daemon started."));
  EXPECT_EQ(0, LogFormatted("%d: fn: %s", 42, "text"));
  EXPECT_EQ(0, ms32_CloseLogFile());
  EXPECT_EQ(-1, ms32_CloseLogFile());
  std::string log = ReadText(path);
  EXPECT_TRUE(std::regex_match(log, std::regex("earlier line\n"
                                               "\\d\\d\\.\\d\\d\\.\\d\\d_\\d\\d:\\d\\d:\\d\\d kmard daemon started\\.\n"
                                               "\\S+ 42: fn: text\n")))
      << log;
  ResetLogForTest();
}

TEST(DiagLog, ControlCharactersCannotForgeLines) {
  ResetLogForTest();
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
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    ms32_LogMsg(c.message);
    fflush(stdout);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(c.logged) + "\n", line.substr(18)) << c.logged;
  }
}

TEST(DiagLog, ReopenFollowsARotatedFile) {
  test::TempDir temp;
  const std::string path = temp / "log";
  ASSERT_EQ(0, ms32_OpenLogFile(path.c_str()));
  ms32_LogMsg("before");
  ASSERT_EQ(0, rename(path.c_str(), (path + ".1").c_str()));
  ms32_LogMsg("still old");
  ASSERT_EQ(0, ReopenLogFile());
  ms32_LogMsg("after");
  EXPECT_EQ(0, ms32_CloseLogFile());
  EXPECT_EQ(-1, ReopenLogFile());
  EXPECT_NE(std::string::npos, ReadText(path + ".1").find("still old"));
  const std::string now = ReadText(path);
  EXPECT_NE(std::string::npos, now.find("after"));
  EXPECT_EQ(std::string::npos, now.find("before"));
  ResetLogForTest();
}

TEST(DiagLog, WithoutLogFileLinesGoToStandardOutput) {
  ResetLogForTest();
  testing::internal::CaptureStdout();
  ms32_LogMsg("hello");
  fflush(stdout);
  EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStdout(), std::regex(R"(\S{17} hello\n)")));
  EXPECT_EQ(-1, ms32_CloseLogFile());
}

TEST(DiagLog, UnopenableFileIsReported) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, ms32_OpenLogFile("/nonexistent-folder/k.log"));
  fflush(stdout);
  EXPECT_EQ("Can not open log file '/nonexistent-folder/k.log' to write to.\n", testing::internal::GetCapturedStdout());
}

}  // namespace
}  // namespace kmard
