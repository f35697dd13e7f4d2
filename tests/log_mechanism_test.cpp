// When datasets are written: the log mechanisms, the master gate, the size limit
// and the watchdog of a job process, observed in the DLF files of running jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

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
  // About two seconds: eight trigger times of mechanism 1.
  ASSERT_TRUE(WaitFor([&] { return Datasets(ReadText(Dlf("m1"))) >= 8; }));
  for (const JobDescription& job : jobs) ASSERT_EQ("OK", Activate(job.name, 0)) << job.name;

  auto count = [&](const std::string& job) { return Datasets(ReadText(Dlf(job))); };
  const size_t timed = count("m1");
  EXPECT_GE(timed, 8u);
  // Mechanism 2: the trigger time and a true condition; a false one lets only the
  // first (full) dataset through.
  EXPECT_NEAR(static_cast<double>(timed), static_cast<double>(count("m2true")), 3.0);
  EXPECT_EQ(1u, count("m2false"));
  // Mechanism 3: every sample while true, else once per trigger time.
  EXPECT_GE(count("m3true"), 3 * timed);
  EXPECT_NEAR(static_cast<double>(timed), static_cast<double>(count("m3false")), 3.0);
  // Mechanism 4: only the condition counts.
  EXPECT_GE(count("m4true"), 3 * timed);
  EXPECT_EQ(1u, count("m4false"));
  // A closed master gate stops every dataset; the file holds only its title line.
  EXPECT_EQ(0u, count("gated"));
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
  const std::string pid = registration.substr(registration.find("pid=") + 4,
                                              registration.find(' ', registration.find("pid=")) -
                                                  registration.find("pid=") - 4);
  EXPECT_NE(std::to_string(kmard.process().pid()), pid);
  ASSERT_TRUE(supervisor.WaitForRecords("TriggerWatchdog pid=" + pid + " path=/kyr/vel/kmard_dog/Object"));
  ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string("dog"), uint32_t{0}}));
  EXPECT_TRUE(supervisor.WaitForRecords("CancelWatchdog pid=" + pid));
}

}  // namespace
}  // namespace kmard::test
