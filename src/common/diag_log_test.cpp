#include "common/diag_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace kmard {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DiagLog, TimeStampIsDayMonthYearAndTime) {
  char stamp[32];
  EXPECT_TRUE(std::regex_match(ms32_GetTimeStamp(stamp), std::regex(R"(\d\d\.\d\d\.\d\d_\d\d:\d\d:\d\d)")))
      << stamp;
}

TEST(DiagLog, AppendsStampedLinesAndNeverTruncates) {
  std::string path = testing::TempDir() + "kmard_log_" + std::to_string(getpid());
  { std::ofstream(path) << "earlier line\n"; }
  ASSERT_EQ(0, ms32_OpenLogFile(path.c_str()));
  EXPECT_EQ(0, ms32_LogMsg("kmard daemon started."));
  EXPECT_EQ(0, LogFormatted("%d: fn: %s", 42, "text"));
  EXPECT_EQ(0, ms32_CloseLogFile());
  EXPECT_EQ(-1, ms32_CloseLogFile());
  std::string log = Slurp(path);
  EXPECT_TRUE(std::regex_match(log, std::regex("earlier line\n"
                                               "\\d\\d\\.\\d\\d\\.\\d\\d_\\d\\d:\\d\\d:\\d\\d kmard daemon started\\.\n"
                                               "\\S+ 42: fn: text\n")))
      << log;
  ResetLogForTest();
  unlink(path.c_str());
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
  EXPECT_EQ("Can not open log file '/nonexistent-folder/k.log' to write to.\n",
            testing::internal::GetCapturedStdout());
}

}  // namespace
}  // namespace kmard
