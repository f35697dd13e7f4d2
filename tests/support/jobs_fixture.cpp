#include "support/jobs_fixture.h"

#include <algorithm>
#include <filesystem>

#include "common/bus_names.h"
#include "common/job_rules.h"

namespace kmard::test {

const char* const kVehicleDatapool =
    "pool vehicle\n"
    "list dyn\n"
    "var speed UINT32 4 0 km/h ramp:10:1 vehicle speed\n"
    "var temp FLOAT32 4 4 degC const:21.5 cabin temperature\n"
    "var gate UINT8 1 8 - const:0 gate closed\n";

std::string JobFile(const std::string& name, int format, int basicSampleTime, int triggerTime, int mechanism) {
  JobDescription job;
  job.name = name;
  job.format = format;
  job.basicSampleTime = basicSampleTime;
  job.triggerTime = triggerTime;
  job.mechanism = mechanism;
  // Both variables are in the vehicle/dyn list of kVehicleDatapool; gate is not logged.
  job.variables = {"vehicle/dyn/speed", "vehicle/dyn/temp"};
  return JobFileText(job);
}

void JobsOnBus::StartAll(const std::vector<std::string>& config, const std::vector<std::string>& dataServiceArgs) {
  WriteText(dir_ / "datapools.txt", kVehicleDatapool);
  data_ = std::make_unique<DataServiceStandIn>(bus_, dir_ / "datapools.txt", dir_ / "pools", dataServiceArgs);
  // ASSERT_TRUE returns from StartAll on failure, so kmard_ stays null when the data service never
  // got ready.
  ASSERT_TRUE(data_->WaitReady());
  std::filesystem::create_directories(dir_ / "dlc");
  // The match is added before kmard starts, so broadcast signals from its start-up already reach
  // the client.
  client_.AddMatch("type='signal',interface='kyr.vel.broadcast'");
  kmard_ = std::make_unique<KmardProcess>(bus_, dir_, config);
  ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
}

void JobsOnBus::AddJob(const std::string& file, const std::string& text) {
  WriteText(dir_ / ("dlc/" + file + ".dlc"), text);
}

std::string JobsOnBus::Activate(const std::string& job, uint32_t flag) {
  return client_.CallDaemon("ActivateLogJob", {job, flag});
}

std::string JobsOnBus::CallJob(const std::string& job, const std::string& member, const std::vector<BusArg>& args) {
  // JobNameWord maps the job name to a word, and that word gives the job's bus name and object
  // path. When no reply comes, the text "<no reply>" is returned.
  const std::string word = JobNameWord(job);
  auto reply = client_.Call(BusNameOf(word), ObjectPathOf(word), kJobInterface, member, args);
  return reply ? reply->text : "<no reply>";
}

pid_t JobsOnBus::JobPid(const std::string& job) const {
  const std::string log = kmard_->LogText();
  // rfind finds the latest start line, so after a restart the newer process's id is returned.
  const auto at = log.rfind(": I'm started: Data Logger " + job + "\n");
  if (at == std::string::npos) return -1;
  return std::stoi(log.substr(log.rfind(' ', at - 1) + 1));
}

bool JobsOnBus::WaitForLines(const std::string& path, size_t lines) const {
  return WaitFor([&] {
    const std::string text = ReadText(path);
    // Only line feeds are counted, so a last line without one does not count yet.
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
  });
}

}  // namespace kmard::test
