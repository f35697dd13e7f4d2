/*
 * Checks how ms32_ReadDaemonConfig turns configuration text into settings, per-key report entries
 * and messages, and how StaticJobsEnabled reads its switch. Each test hands its text to
 * ReadConfig. ReadConfig writes the text to a temporary file, has the reader parse it and joins
 * the report's messages into the text standard output would show. Most tests pair each input with
 * its expected result in a table.
 */
#include "common/daemon_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace kmard {
namespace {

// One read's results: the record, the per-key report and the messages joined as printed.
struct Read {
  DaemonConfig config;
  ConfigReadReport report;
  std::string printed;  // the messages as the daemon prints them
};

// The file is rewound after writing so the reader starts at its first line. Every read is expected
// to return 0, and each message gets the line end the daemon adds when printing.
Read ReadConfig(const std::string& text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  Read r;
  EXPECT_EQ(0, ms32_ReadDaemonConfig(f, &r.config, &r.report));
  for (const std::string& message : r.report.messages) r.printed += message + "\n";
  fclose(f);
  return r;
}

// With no key present, every setting takes its default. Log_File has no default and stays empty,
// and each of the two DLC folders prints its own pair of lines.
TEST(DaemonConfig, EmptyFileGivesEveryDefaultWithItsMessages) {
  Read r = ReadConfig("");
  EXPECT_EQ("", r.config.Log_File);
  EXPECT_EQ(0, r.config.watchdog_interval);
  EXPECT_EQ(500u, r.config.SyncInterval);
  EXPECT_EQ(0u, r.config.FullDatasetInt);
  EXPECT_EQ("signal01.beep", r.config.CMDOnWatchdog);
  EXPECT_EQ("/var/run/vel/DLC/", r.config.DlcFolderTmp);
  EXPECT_EQ("/opt/vel/DLC/", r.config.DlcFolderStatic);
  EXPECT_EQ("FALSE", r.config.StartUpConfiguration);
  EXPECT_EQ("/mnt/mtdblock0/dlf/", r.config.DlfFolder);
  EXPECT_EQ(
      "Error in config file. No valid Log_File found\n"
      "No dlc base path!\nUsing default path\n"
      "No dlc base path!\nUsing default path\n"
      "No dlf base path!\nUsing default path\n",
      r.printed);
}

// A value that is found but empty is kept as it is: DlcFolderStatic ends up empty and prints
// nothing. Only the folder with a blank is replaced and reported.
TEST(DaemonConfig, FolderWithBlankFallsBackToTheDefault) {
  Read r = ReadConfig("Log_File=/l\nDlcFolderTmp=/data/my jobs\nDlcFolderStatic=\nDlfFolder=/d\n");
  EXPECT_EQ("/var/run/vel/DLC/", r.config.DlcFolderTmp);
  EXPECT_EQ("", r.config.DlcFolderStatic);
  EXPECT_EQ("/d", r.config.DlfFolder);
  EXPECT_EQ("Invalid path, maybe spaces?\nUsing default path\n", r.printed);
}

struct NumberCase {
  const char* line;
  uint32_t sync;
  uint32_t full;
  int32_t watchdog;
};

// Lets googletest name a failing case by its configuration line instead of its bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.line; }

class DaemonConfigNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(DaemonConfigNumbers, AreClampedAsConfigured) {
  Read r = ReadConfig(GetParam().line);
  EXPECT_EQ(GetParam().sync, r.config.SyncInterval);
  EXPECT_EQ(GetParam().full, r.config.FullDatasetInt);
  EXPECT_EQ(GetParam().watchdog, r.config.watchdog_interval);
}

// SyncInterval is raised to 500 when lower, and unreadable text gives 500. FullDatasetInt keeps 0,
// raises 1 to 9999 up to 10000 and lowers anything above 1048576. Negative text comes out as a
// large unsigned number: SyncInterval=-5 stays 4294967291 (2^32 - 5) and FullDatasetInt=-1 lands
// on 1048576. watchdog_interval is signed and keeps -3.
INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonConfigNumbers,
    testing::Values(NumberCase{"SyncInterval=499\n", 500, 0, 0}, NumberCase{"SyncInterval=500\n", 500, 0, 0},
                    NumberCase{"SyncInterval=abc\n", 500, 0, 0}, NumberCase{"SyncInterval=-5\n", 4294967291u, 0, 0},
                    NumberCase{"SyncInterval=2000\n", 2000, 0, 0}, NumberCase{"FullDatasetInt=0\n", 500, 0, 0},
                    NumberCase{"FullDatasetInt=1\n", 500, 10000, 0}, NumberCase{"FullDatasetInt=9999\n", 500, 10000, 0},
                    NumberCase{"FullDatasetInt=10000\n", 500, 10000, 0},
                    NumberCase{"FullDatasetInt=1048576\n", 500, 1048576, 0},
                    NumberCase{"FullDatasetInt=1048577\n", 500, 1048576, 0},
                    NumberCase{"FullDatasetInt=-1\n", 500, 1048576, 0}, NumberCase{"FullDatasetInt=abc\n", 500, 0, 0},
                    NumberCase{"watchdog_interval=abc\n", 500, 0, 0}, NumberCase{"watchdog_interval=-3\n", 500, 0, -3},
                    NumberCase{"watchdog_interval=10\n", 500, 0, 10}));

// One file produces each outcome, listed in the table's reading order: digits followed by letters
// (kConverted), a value moved into range (kClamped), a folder with a blank (kRefused), a value
// used as read (kTaken) and missing keys (kDefault).
TEST(DaemonConfig, ReportSaysHowEveryKeyWasSettled) {
  using How = ConfigKeyOutcome::How;
  Read r = ReadConfig(
      "Log_File=/l\nwatchdog_interval=10abc\nSyncInterval=20\nFullDatasetInt=-1\nDlcFolderTmp=/a b\n"
      "DlcFolderStatic=/s\n");
  struct Expected {
    const char* key;
    bool found;
    const char* used;
    How how;
  };
  const Expected expected[] = {{"Log_File", true, "/l", How::kTaken},
                               {"watchdog_interval", true, "10", How::kConverted},
                               {"SyncInterval", true, "500", How::kClamped},
                               {"FullDatasetInt", true, "1048576", How::kClamped},
                               {"CMDOnWatchdog", false, "signal01.beep", How::kDefault},
                               {"DlcFolderTmp", true, "/var/run/vel/DLC/", How::kRefused},
                               {"DlcFolderStatic", true, "/s", How::kTaken},
                               {"StartUpConfiguration", false, "FALSE", How::kDefault},
                               {"DlfFolder", false, "/mnt/mtdblock0/dlf/", How::kDefault},
                               {"DurableSync", false, "0", How::kDefault},
                               {"MaxJobs", false, "64", How::kDefault},
                               {"LogTarget", false, "file", How::kDefault},
                               {"JobPriority", false, "0", How::kDefault}};
  // Asserted rather than expected, so the loop below never indexes past the report's keys.
  ASSERT_EQ(std::size(expected), r.report.keys.size());
  for (size_t i = 0; i < std::size(expected); ++i) {
    const ConfigKeyOutcome& got = r.report.keys[i];
    EXPECT_STREQ(expected[i].key, got.key);
    EXPECT_EQ(expected[i].found, got.found) << got.key;
    EXPECT_EQ(expected[i].used, got.used) << got.key;
    EXPECT_EQ(expected[i].how, got.how) << got.key;
  }
  // text keeps the raw value even where used holds the converted number.
  EXPECT_EQ("10abc", r.report.keys[1].text);
}

// Only the value journal selects the journal, even when a Log_File is also given. An unknown value
// keeps the file and adds one message naming the value.
TEST(DaemonConfig, LogTargetIsTheFileUnlessTheJournalIsNamed) {
  const struct {
    const char* text;
    LogTarget target;
    bool message;
  } kCases[] = {{"", LogTarget::kFile, false},
                {"LogTarget=file\n", LogTarget::kFile, false},
                {"LogTarget=journal\n", LogTarget::kJournal, false},
                {"Log_File=/l\nLogTarget=journal\n", LogTarget::kJournal, false},
                {"LogTarget=syslog\n", LogTarget::kFile, true}};
  for (const auto& c : kCases) {
    Read r = ReadConfig(c.text);
    EXPECT_EQ(c.target, r.config.logTarget) << c.text;
    const bool told = std::find(r.report.messages.begin(), r.report.messages.end(),
                                "Unknown LogTarget 'syslog': the log file is used") != r.report.messages.end();
    EXPECT_EQ(c.message, told) << c.text;
  }
}

// Any nonzero number switches it on; 0, a missing key and the text no all leave it off.
TEST(DaemonConfig, DurableSyncIsOnForAnyNumberButZero) {
  const struct {
    const char* text;
    bool durable;
  } kCases[] = {{"", false},
                {"DurableSync=0\n", false},
                {"DurableSync=1\n", true},
                {"DurableSync=2\n", true},
                {"DurableSync=no\n", false}};
  for (const auto& c : kCases) EXPECT_EQ(c.durable, ReadConfig(c.text).config.DurableSync) << c.text;
}

// 0, a negative number and text all end at the floor of 1; only a missing key gives the default of
// 64.
TEST(DaemonConfig, MaxJobsIsAtLeastOne) {
  const struct {
    const char* text;
    uint32_t maxJobs;
  } kCases[] = {{"", 64}, {"MaxJobs=3\n", 3}, {"MaxJobs=0\n", 1}, {"MaxJobs=-5\n", 1}, {"MaxJobs=many\n", 1}};
  for (const auto& c : kCases) EXPECT_EQ(c.maxJobs, ReadConfig(c.text).config.MaxJobs) << c.text;
}

TEST(DaemonConfig, JobPriorityIsOffUnlessOneTo99) {
  using How = ConfigKeyOutcome::How;
  const struct {
    const char* text;
    uint32_t priority;
    How how;
  } kCases[] = {{"", 0, How::kDefault},
                {"JobPriority=0\n", 0, How::kTaken},
                {"JobPriority=1\n", 1, How::kTaken},
                {"JobPriority=99\n", 99, How::kTaken},
                {"JobPriority=100\n", 99, How::kClamped},
                {"JobPriority=-1\n", 0, How::kClamped},
                {"JobPriority=high\n", 0, How::kConverted}};
  for (const auto& c : kCases) {
    Read r = ReadConfig(c.text);
    EXPECT_EQ(c.priority, r.config.JobPriority) << c.text;
    // JobPriority is the last key read, so its outcome is the report's last entry.
    EXPECT_EQ(c.how, r.report.keys.back().how) << c.text;
  }
}

// Without a report the messages are dropped, although the empty file would otherwise produce the
// default-path lines. Flushing before the check makes sure any buffered output would have reached
// the capture.
TEST(DaemonConfig, NothingIsPrintedWithoutAReport) {
  FILE* f = tmpfile();
  testing::internal::CaptureStdout();
  DaemonConfig config;
  EXPECT_EQ(0, ms32_ReadDaemonConfig(f, &config));
  fflush(stdout);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  fclose(f);
}

// As the cases show, the switch is on for TRUE, its leading parts and exactly 1. Lowercase, a
// trailing blank, 10 and an empty value leave it off.
TEST(DaemonConfig, StartUpConfigurationSwitch) {
  const std::pair<const char*, bool> cases[] = {{"TRUE", true},   {"TRU", true},    {"T", true},
                                                {"1", true},      {"FALSE", false}, {"true", false},
                                                {"TRUE ", false}, {"10", false},    {"", false}};
  for (const auto& c : cases) {
    DaemonConfig config;
    config.StartUpConfiguration = c.first;
    EXPECT_EQ(c.second, StaticJobsEnabled(config)) << '"' << c.first << '"';
  }
}

}  // namespace
}  // namespace kmard
