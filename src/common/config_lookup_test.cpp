/*
 * Tests ms32_GetConfigValue, ms32_GetNextConfigValue and ParseDecimal on text written to temporary
 * files. Table cases use a 256-byte value buffer and cover separators, line ends, prefixes and
 * pieces of long lines. Further tests cover argument checks, sequential reads and 32-bit
 * saturation.
 */
#include "common/config_lookup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kmard {
namespace {

// An anonymous file holding text, closed at the end of the test.
struct TextFile {
  explicit TextFile(const std::string& text) : f(tmpfile()) {
    fwrite(text.data(), 1, text.size(), f);
    // ms32_GetNextConfigValue reads from the current position, so after writing the file must be
    // back at its beginning.
    rewind(f);
  }
  ~TextFile() { fclose(f); }
  FILE* f;
};

struct LookupCase {
  const char* name;
  std::string text;
  const char* key;
  int32_t status;
  std::string value;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class ConfigLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(ConfigLookup, FindsTheValueAsTheLineReaderSeesIt) {
  const LookupCase& c = GetParam();
  TextFile file(c.text);
  // Prefilled so that the failing cases show that the lookup clears value to "" before it
  // searches.
  char value[256] = "garbage";
  EXPECT_EQ(c.status, ms32_GetConfigValue(file.f, c.key, value, sizeof value));
  EXPECT_EQ(c.value, value);
}

// With a 256-byte buffer the line reader returns 255 characters at a time. "x=" and 253 'y' fill
// one piece, so the next piece begins with "k=tail" and matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLookup,
    testing::Values(LookupCase{"plain", "a=1\nLog_File=/var/log/k\n", "Log_File", 0, "/var/log/k"},
                    LookupCase{"crlf", "Log_File=/var/log/k.log\r\n", "Log_File", 0, "/var/log/k.log"},
                    LookupCase{"blanksAroundSeparator", "Log_File = /var/log/x\n", "Log_File", 0, "= /var/log/x"},
                    LookupCase{"longerKeyFirst", "Log_FileOld=/a\nLog_File=/b\n", "Log_File", 0, "ld=/a"},
                    LookupCase{"firstWins", "DlfFolder=/a\nDlfFolder=/b\n", "DlfFolder", 0, "/a"},
                    LookupCase{"commentedOut", "#Log_File=/x\n", "Log_File", -1, ""},
                    LookupCase{"emptyValue", "DlcFolderTmp=\n", "DlcFolderTmp", 0, ""},
                    LookupCase{"keyAtEndWithoutSeparator", "Log_File", "Log_File", 0, ""},
                    LookupCase{"noLineEnd", "k=v", "k", 0, "v"}, LookupCase{"missing", "a=1\n", "b", -1, ""},
                    LookupCase{"pieceOfALongLineStartsWithKey", std::string("x=") + std::string(253, 'y') + "k=tail\n",
                               "k", 0, "tail"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(ConfigLookupLimits, LongValueKeepsWhatFitsInOnePiece) {
  TextFile file("Log_File=" + std::string(300, 'v') + "\n");
  char value[256];
  ASSERT_EQ(0, ms32_GetConfigValue(file.f, "Log_File", value, sizeof value));
  // "Log_File=" takes 9 of the first piece's 255 characters, leaving 246 for the value.
  EXPECT_EQ(std::string(255 - 9, 'v'), value);
}

TEST(ConfigLookupLimits, RefusesMissingArguments) {
  TextFile file("k=v\n");
  char value[8];
  EXPECT_EQ(-1, ms32_GetConfigValue(nullptr, "k", value, sizeof value));
  EXPECT_EQ(-1, ms32_GetConfigValue(file.f, nullptr, value, sizeof value));
  EXPECT_EQ(-1, ms32_GetConfigValue(file.f, "k", nullptr, sizeof value));
  EXPECT_EQ(-1, ms32_GetConfigValue(file.f, "k", value, 0));
  // Room for the terminator only: nothing can be read, and the search ends.
  EXPECT_EQ(-1, ms32_GetConfigValue(file.f, "k", value, 1));
  EXPECT_STREQ("", value);
}

TEST(ConfigLookupNext, ReadsRepeatedKeysInFileOrder) {
  TextFile file("[B1]\nNAME=a\n[B2]\nNAME=b\n");
  char value[64];
  // Each match leaves the stream behind its line. The second call finds "b" and the third reaches
  // end of file.
  ASSERT_EQ(0, ms32_GetNextConfigValue(file.f, "NAME", value, sizeof value));
  EXPECT_STREQ("a", value);
  ASSERT_EQ(0, ms32_GetNextConfigValue(file.f, "NAME", value, sizeof value));
  EXPECT_STREQ("b", value);
  EXPECT_EQ(-1, ms32_GetNextConfigValue(file.f, "NAME", value, sizeof value));
  // The plain lookup always starts over.
  ASSERT_EQ(0, ms32_GetConfigValue(file.f, "NAME", value, sizeof value));
  EXPECT_STREQ("a", value);
}

TEST(ParseDecimal, BehavesLikeAtoiWithinThirtyTwoBits) {
  EXPECT_EQ(0, ParseDecimal("abc"));
  EXPECT_EQ(-5, ParseDecimal("-5"));
  EXPECT_EQ(12, ParseDecimal(" 12x"));
  // Beyond the int32 range the result saturates instead of wrapping.
  EXPECT_EQ(INT32_MAX, ParseDecimal("99999999999"));
  EXPECT_EQ(INT32_MIN, ParseDecimal("-99999999999"));
}

}  // namespace
}  // namespace kmard
