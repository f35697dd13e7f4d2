/*
 * Tests CheckConfigLines on files written with tmpfile, comparing the whole warning list of each
 * case. The cases use a 256-byte buffer, that is, 255-character pieces. A last test checks that
 * the key table, the daemon reader and the line check agree.
 */
#include "common/config_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kmard {

// Found by the comparisons inside gtest through the argument's namespace.
bool operator==(const ConfigLineWarning& a, const ConfigLineWarning& b) {
  // All four fields count, so a warning of the right kind with another value text fails the case.
  return a.kind == b.kind && a.line == b.line && a.key == b.key && a.text == b.text;
}

std::ostream& operator<<(std::ostream& os, const ConfigLineWarning& w) {
  return os << "{kind " << static_cast<int>(w.kind) << ", line " << w.line << ", " << w.key << ", '" << w.text << "'}";
}

namespace {

using Kind = ConfigLineWarning::Kind;

struct LinesCase {
  const char* name;
  std::string text;
  std::vector<ConfigLineWarning> warnings;
};

// Lets test output name each parameterized case by its name field.
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class ConfigLines : public testing::TestWithParam<LinesCase> {};

TEST_P(ConfigLines, WarnsAsTheLookupReads) {
  FILE* f = tmpfile();
  fwrite(GetParam().text.data(), 1, GetParam().text.size(), f);
  // CheckConfigLines rewinds the stream itself, so the file needs no rewind after writing.
  EXPECT_EQ(GetParam().warnings, CheckConfigLines(f, 256));
  fclose(f);
}

// "#" and 254 characters fill the first 255-character piece exactly. So "DlfFolder=/evil" starts
// the second piece, and the lookup takes it as the setting although the line is a comment.
const std::string kLongComment = "#" + std::string(254, 'x') + "DlfFolder=/evil\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLines,
    testing::Values(
        LinesCase{"clean", "# comment\n\n  \nLog_File=/l\r\nDlfFolder=/d", {}},
        LinesCase{"every key the daemon reads", "MaxJobs=3\nLogTarget=journal\nDurableSync=1\n", {}},
        LinesCase{"unknown",
                  "Log_File=/l\nLogFile=/x\nnothing\n",
                  {{Kind::kUnknownKey, 2, "LogFile", ""}, {Kind::kUnknownKey, 3, "nothing", ""}}},
        LinesCase{"prefix",
                  "DlcFolderTmpOld=/a\nDlcFolderTmp=/b\n",
                  {{Kind::kPrefixKey, 1, "DlcFolderTmp", "ld=/a"}, {Kind::kRepeated, 2, "DlcFolderTmp", "/b"}}},
        LinesCase{"blank separator", "Log_File = /x\n", {{Kind::kPrefixKey, 1, "Log_File", "= /x"}}},
        LinesCase{"long comment sets a key",
                  kLongComment + "DlfFolder=/d\n",
                  {{Kind::kKeyInsidePiece, 1, "DlfFolder", "/evil"}, {Kind::kRepeated, 2, "DlfFolder", "/d"}}},
        LinesCase{"value cut",
                  "CMDOnWatchdog=" + std::string(300, 'v') + "\n",
                  {{Kind::kValueCut, 1, "CMDOnWatchdog", std::string(255 - 14, 'v')}}},
        LinesCase{"value filling the piece exactly", "CMDOnWatchdog=" + std::string(241, 'v') + "\r\n", {}},
        LinesCase{"second line ignored",
                  "SyncInterval=600\nSyncInterval=700\n",
                  {{Kind::kRepeated, 2, "SyncInterval", "700"}}}));

TEST(ConfigLines, UnknownKeyIsShownShort) {
  FILE* f = tmpfile();
  // No known key begins this line, and with '=' at position 100 the shown key stops at 64
  // characters.
  const std::string text = std::string(100, 'k') + "=1\n";
  fwrite(text.data(), 1, text.size(), f);
  auto warnings = CheckConfigLines(f, 256);
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(std::string(64, 'k'), warnings[0].key);
  fclose(f);
}

// The key table ties the reader and the line check: every key the reader
// reports is one the check knows, in the table's order, and a file that sets
// every key draws no unknown-key warning (as MaxJobs once did).
TEST(ConfigLines, EveryKeyTheReaderReadsIsKnown) {
  std::string text;
  // One line per table key, so "NoSuchKey" ends up on line kDaemonConfigKeyCount + 1.
  for (size_t i = 0; i < kDaemonConfigKeyCount; ++i) text += std::string(kDaemonConfigKeys[i].name) + "=1\n";
  text += "NoSuchKey=1\n";
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  DaemonConfig config;
  ConfigReadReport report;
  ms32_ReadDaemonConfig(f, &config, &report);
  ASSERT_EQ(kDaemonConfigKeyCount, report.keys.size());
  for (size_t i = 0; i < kDaemonConfigKeyCount; ++i) {
    EXPECT_STREQ(kDaemonConfigKeys[i].name, report.keys[i].key);
    EXPECT_TRUE(report.keys[i].found) << report.keys[i].key;
  }
  const std::vector<ConfigLineWarning> expected = {
      {Kind::kUnknownKey, static_cast<int>(kDaemonConfigKeyCount) + 1, "NoSuchKey", ""}};
  // The reader left the stream somewhere inside the file; CheckConfigLines starts from the
  // beginning anyway.
  EXPECT_EQ(expected, CheckConfigLines(f, kConfigValueBuffer));
  fclose(f);
}

}  // namespace
}  // namespace kmard
