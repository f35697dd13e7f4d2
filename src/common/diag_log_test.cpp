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

// The DLF header's stamp keeps its two-digit year: stored files and their readers expect it.
TEST(DiagLog, TimeStampIsDayMonthYearAndTime) {
  char stamp[32];
  EXPECT_TRUE(std::regex_match(ms32_GetTimeStamp(stamp), std::regex(R"(\d\d\.\d\d\.\d\d_\d\d:\d\d:\d\d)"))) << stamp;
}

}  // namespace
}  // namespace kmard
