#include "common/daemon_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kmard {
namespace {

struct Read {
  DaemonConfig config;
  std::string printed;
};

Read ReadConfig(const std::string& text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  Read r;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, ms32_ReadDaemonConfig(f, &r.config));
  fflush(stdout);
  r.printed = testing::internal::GetCapturedStdout();
  fclose(f);
  return r;
}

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

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.line; }

class DaemonConfigNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(DaemonConfigNumbers, AreClampedAsConfigured) {
  Read r = ReadConfig(GetParam().line);
  EXPECT_EQ(GetParam().sync, r.config.SyncInterval);
  EXPECT_EQ(GetParam().full, r.config.FullDatasetInt);
  EXPECT_EQ(GetParam().watchdog, r.config.watchdog_interval);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonConfigNumbers,
    testing::Values(NumberCase{"SyncInterval=499\n", 500, 0, 0}, NumberCase{"SyncInterval=500\n", 500, 0, 0},
                    NumberCase{"SyncInterval=abc\n", 500, 0, 0},
                    NumberCase{"SyncInterval=-5\n", 4294967291u, 0, 0},
                    NumberCase{"SyncInterval=2000\n", 2000, 0, 0}, NumberCase{"FullDatasetInt=0\n", 500, 0, 0},
                    NumberCase{"FullDatasetInt=1\n", 500, 10000, 0},
                    NumberCase{"FullDatasetInt=9999\n", 500, 10000, 0},
                    NumberCase{"FullDatasetInt=10000\n", 500, 10000, 0},
                    NumberCase{"FullDatasetInt=1048576\n", 500, 1048576, 0},
                    NumberCase{"FullDatasetInt=1048577\n", 500, 1048576, 0},
                    NumberCase{"FullDatasetInt=-1\n", 500, 1048576, 0},
                    NumberCase{"FullDatasetInt=abc\n", 500, 0, 0},
                    NumberCase{"watchdog_interval=abc\n", 500, 0, 0},
                    NumberCase{"watchdog_interval=-3\n", 500, 0, -3},
                    NumberCase{"watchdog_interval=10\n", 500, 0, 10}));

TEST(DaemonConfig, StartUpConfigurationSwitch) {
  const std::pair<const char*, bool> cases[] = {{"TRUE", true},   {"TRU", true},   {"T", true},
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
