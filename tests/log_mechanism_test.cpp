// When datasets are written: the log mechanisms, the master gate, the size limit
// and the watchdog of a job process, observed in the DLF files of running jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "dlfread/dlf_content.h"
#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

using namespace std::chrono_literals;

// csv datasets each begin with CR LF.
size_t Datasets(const std::string& text) {
  size_t count = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++count;
  return count;
}

// Milliseconds between consecutive datasets of a DLF file, from their time stamps.
std::vector<double> Gaps(const std::string& path) {
  DlfContent content;
  std::vector<double> gaps;
  if (ReadDlfFile(path.c_str(), content) != 0 || content.segments.empty()) return gaps;
  const std::vector<DlfDataset>& datasets = content.segments.back().datasets;
  for (size_t i = 1; i < datasets.size(); ++i) {
    auto at = [](const DlfDataset& d) { return d.seconds * 1000.0 + d.milliseconds; };
    gaps.push_back(at(datasets[i]) - at(datasets[i - 1]));
  }
  return gaps;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const JobCondition kAlwaysTrue{"vehicle/dyn/speed", ">=", 0, 0, "AND"};
const JobCondition kNeverTrue{"vehicle/dyn/speed", "<=", 0, 0, "AND"};

JobDescription Job(const std::string& name, int mechanism, std::vector<JobCondition> save = {},
                   std::vector<JobCondition> master = {}) {
  JobDescription job;
  job.name = name;
  job.format = 3;
  job.basicSampleTime = 10;
  job.triggerTime = 250;
  job.mechanism = mechanism;
  job.variables = {"vehicle/dyn/speed", "vehicle/dyn/temp"};
  job.save = std::move(save);
  job.master = std::move(master);
  return job;
}

class LogMechanisms : public JobsOnBus {
 protected:
  // The speed moves at every update, so every sample sees a change.
  void SetUp() override { StartAll({"SyncInterval=500"}, {"--interval", "5"}); }
};

TEST_F(LogMechanisms, DecideWhenDatasetsAreWritten) {
  const JobDescription jobs[] = {
      Job("m1", 1),
      Job("m2true", 2, {kAlwaysTrue}),
      Job("m2false", 2, {kNeverTrue}),
      Job("m3true", 3, {kAlwaysTrue}),
      Job("m3false", 3, {kNeverTrue}),
      Job("m4true", 4, {kAlwaysTrue}),
      Job("m4false", 4, {kNeverTrue}),
      Job("gated", 3, {kAlwaysTrue}, {{"vehicle/dyn/gate", "==", 0, 1, "AND"}}),
  };
  for (const JobDescription& job : jobs) {
    AddJob(job.name, JobFileText(job));
    ASSERT_EQ("OK", Activate(job.name, 1)) << job.name;
  }
  // About two seconds: eight trigger times of mechanism 1, and enough of them in
  // the jobs judged by their gaps below, which start later on a slow machine.
  ASSERT_TRUE(WaitFor([&] {
    return Datasets(ReadText(Dlf("m1"))) >= 8 && Datasets(ReadText(Dlf("m2true"))) >= 4 &&
           Datasets(ReadText(Dlf("m3false"))) >= 4;
  }));
  for (const JobDescription& job : jobs) ASSERT_EQ("OK", Activate(job.name, 0)) << job.name;

  // Each file is judged by its own dataset time stamps, so that the jobs' start
  // skew on a busy machine does not matter.
  // Mechanism 1, and 2 and 3 while their condition holds or not as stated: one
  // dataset per trigger time (250 ms). A late write may shorten the gap after it
  // by what it was late, hence the margin below the trigger time.
  for (const char* job : {"m1", "m2true", "m3false"}) {
    const std::vector<double> gaps = Gaps(Dlf(job));
    ASSERT_GE(gaps.size(), 3u) << job;
    EXPECT_GE(*std::min_element(gaps.begin(), gaps.end()), 180.0) << job;
    EXPECT_GE(Median(gaps), 240.0) << job;
    EXPECT_LT(Median(gaps), 400.0) << job;
  }
  // Mechanism 3 while true and 4 while true: every sample (10 ms), far more often.
  for (const char* job : {"m3true", "m4true"}) {
    const std::vector<double> gaps = Gaps(Dlf(job));
    ASSERT_GE(gaps.size(), 10u) << job;
    EXPECT_LT(Median(gaps), 100.0) << job;
  }
  // Mechanisms 2 and 4 with a false condition: only the first (full) dataset.
  EXPECT_EQ(1u, Datasets(ReadText(Dlf("m2false"))));
  EXPECT_EQ(1u, Datasets(ReadText(Dlf("m4false"))));
  // A closed master gate stops every dataset; the file holds only its title line.
  EXPECT_EQ(0u, Datasets(ReadText(Dlf("gated"))));
  EXPECT_EQ(0u, ReadText(Dlf("gated")).find("Timestamp;vehicle > dyn > speed [km/h];vehicle > dyn > temp [degC];"));
}

TEST_F(LogMechanisms, FullFileDropsDatasetsUntilFetched) {
  JobDescription job = Job("small", 4, {kAlwaysTrue});
  job.memSize = 300;
  AddJob("small", JobFileText(job));
  ASSERT_EQ("OK", Activate("small", 1));
  ASSERT_TRUE(kmard_->WaitForLog("gs32_logger_format_ascii_csv: Error no space left")) << kmard_->LogText();
  EXPECT_EQ("OK;0;" + Dlf("small") + "_tmp", CallJob("small", "RequestDLF", {std::string("small")}));
  // What was held in memory reached the file when it was handed over.
  const std::string fetched = ReadText(Dlf("small") + "_tmp");
  EXPECT_LT(fetched.size(), 300u);
  EXPECT_GE(Datasets(fetched), 3u);
  EXPECT_EQ(';', fetched.back()) << "only whole datasets";
  // The new file begins with the title line and a full dataset.
  ASSERT_TRUE(WaitFor([&] { return Datasets(ReadText(Dlf("small"))) >= 1; }));
  const std::string fresh = ReadText(Dlf("small"));
  EXPECT_EQ(0u, fresh.find("Timestamp;vehicle > dyn > speed"));
  std::istringstream first(fresh.substr(fresh.find("\r\n") + 2));
  std::string field;
  for (int column = 0; column < 3; ++column) {
    ASSERT_TRUE(std::getline(first, field, ';'));
    EXPECT_FALSE(field.empty()) << "column " << column << " of a full dataset";
  }
  EXPECT_EQ("OK", Activate("small", 0));
}

TEST(JobWatchdog, JobRegistersTriggersAndCancelsUnderItsOwnId) {
  PrivateBus bus;
  TempDir dir;
  SupervisorStandIn supervisor(bus);
  ASSERT_TRUE(supervisor.WaitReady());
  WriteText(dir / "datapools.txt", kVehicleDatapool);
  DataServiceStandIn data(bus, dir / "datapools.txt", dir / "pools");
  ASSERT_TRUE(data.WaitReady());
  KmardProcess kmard(bus, dir, {"watchdog_interval=10", "CMDOnWatchdog=reboot"});
  ASSERT_TRUE(kmard.WaitUntilServing());
  std::filesystem::create_directories(dir / "dlc");
  WriteText(dir / "dlc/dog.dlc", JobFile("dog", 5));
  BusClient client(bus.address());
  ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string("dog"), uint32_t{1}}));
  ASSERT_TRUE(supervisor.WaitForRecords("name=kmard_dog")) << kmard.LogText();
  const std::string registration = supervisor.Records("name=kmard_dog")[0];
  EXPECT_NE(std::string::npos, registration.find("command=reboot interval=10 -> OK"));
  const std::string pid = registration.substr(
      registration.find("pid=") + 4, registration.find(' ', registration.find("pid=")) - registration.find("pid=") - 4);
  EXPECT_NE(std::to_string(kmard.process().pid()), pid);
  ASSERT_TRUE(supervisor.WaitForRecords("TriggerWatchdog pid=" + pid + " path=/kyr/vel/kmard_dog/Object"));
  ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string("dog"), uint32_t{0}}));
  EXPECT_TRUE(supervisor.WaitForRecords("CancelWatchdog pid=" + pid));
}

}  // namespace
}  // namespace kmard::test
