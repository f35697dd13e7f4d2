// The log file of a running job in each of the five formats, read back: header,
// a first full dataset, then changed-only datasets as the data service moves
// the values, and a second header after a restart.
#include <gtest/gtest.h>

#include <ctime>

#include "dlfread/dlf_content.h"
#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

using namespace std::chrono_literals;

class DlfFormats : public JobsOnBus, public testing::WithParamInterface<int> {};

JobDescription FormatJob(const std::string& name, int format) {
  JobDescription job;
  job.name = name;
  job.format = format;
  job.basicSampleTime = 20;
  job.triggerTime = 100;
  job.variables = {"vehicle/dyn/speed", "vehicle/dyn/temp", "vehicle/dyn/gate"};
  job.saveHysteresis = 1;  // a value that stays put is not a change
  return job;
}

size_t DatasetCount(const std::string& path) {
  DlfContent content;
  if (ReadDlfFile(path.c_str(), content) != 0 || content.segments.empty()) return 0;
  return content.segments.back().datasets.size();
}

TEST_P(DlfFormats, RunningJobWritesReadableDatasets) {
  const int format = GetParam();
  const std::string job = "f" + std::to_string(format);
  AddJob(job, JobFileText(FormatJob(job, format)));
  ASSERT_EQ("OK", Activate(job, 1));
  ASSERT_TRUE(WaitFor([&] { return DatasetCount(Dlf(job)) >= 5; })) << kmard_->LogText();
  ASSERT_EQ("OK", Activate(job, 0));
  // A restart of a job that is not static appends a second header.
  ASSERT_EQ("OK", Activate(job, 1));
  ASSERT_TRUE(WaitFor([&] {
    DlfContent c;
    return ReadDlfFile(Dlf(job).c_str(), c) == 0 && c.segments.size() == 2 && !c.segments[1].datasets.empty();
  }));
  ASSERT_EQ("OK", Activate(job, 0));

  DlfContent content;
  ASSERT_EQ(0, ReadDlfFile(Dlf(job).c_str(), content));
  EXPECT_TRUE(content.problems.empty()) << content.problems.front().text;
  EXPECT_FALSE(content.torn);
  ASSERT_EQ(2u, content.segments.size());
  const time_t now = time(nullptr);
  for (const DlfSegment& segment : content.segments) {
    EXPECT_EQ(static_cast<uint32_t>(format), segment.format);
    ASSERT_EQ(3u, segment.variables.size());
    EXPECT_EQ("vehicle/dyn/speed [km/h]", segment.variables[0].TitleWithUnit());
    ASSERT_FALSE(segment.datasets.empty());

    // The first dataset after a header carries every variable.
    const DlfDataset& first = segment.datasets.front();
    ASSERT_EQ(3u, first.values.size());
    EXPECT_EQ(21.5, first.values[1].Number());
    EXPECT_EQ(0.0, first.values[2].Number());
    // Later ones carry what changed: only the rising speed.
    double lastSpeed = first.values[0].Number();
    int64_t lastTime = first.seconds;
    for (size_t i = 1; i < segment.datasets.size(); ++i) {
      const DlfDataset& d = segment.datasets[i];
      ASSERT_EQ(1u, d.values.size()) << "dataset " << i;
      EXPECT_EQ(0u, d.values[0].variable);
      EXPECT_GT(d.values[0].Number(), lastSpeed);
      lastSpeed = d.values[0].Number();
      ASSERT_TRUE(d.hasTime);
      EXPECT_GE(d.seconds, lastTime);
      lastTime = d.seconds;
    }
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(first.seconds), 60.0);
  }
}

std::string FormatName(const testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"", "AsciiStd", "AsciiQv7", "AsciiCsv", "Z2e", "Qv9"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(AllFormats, DlfFormats, testing::Values(1, 2, 3, 4, 5), FormatName);

}  // namespace
}  // namespace kmard::test
