// A fixture with the whole system on a private bus: the stand-in data service
// with a small vehicle datapool, kmard, and a client that starts jobs and calls
// their methods.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/bus_client.h"
#include "support/job_files.h"
#include "support/kmard_process.h"
#include "support/standins.h"

namespace kmard::test {

// vehicle/dyn: speed (UINT32, rising), temp (FLOAT32, constant), gate (UINT8, 0).
extern const char* const kVehicleDatapool;

// A job logging vehicle/dyn speed and temp.
std::string JobFile(const std::string& name, int format, int basicSampleTime = 20, int triggerTime = 100,
                    int mechanism = 1);

class JobsOnBus : public testing::Test {
 protected:
  void SetUp() override { StartAll(); }
  // Starts the data service (with dataServiceArgs) and kmard (with config lines).
  void StartAll(const std::vector<std::string>& config = {}, const std::vector<std::string>& dataServiceArgs = {});

  void AddJob(const std::string& file, const std::string& text);
  std::string Activate(const std::string& job, uint32_t flag);
  std::string CallJob(const std::string& job, const std::string& member, const std::vector<BusArg>& args = {});
  std::string Dlf(const std::string& job) const { return dir_ / ("dlf/" + job + ".dlf"); }
  std::string DlcText(const std::string& job) const { return ReadText(dir_ / ("dlc/" + job + ".dlc")); }
  // The job process's id, from its latest start line in the diagnostic log; -1 when not there.
  pid_t JobPid(const std::string& job) const;
  // Waits until the file holds at least lines line feeds.
  bool WaitForLines(const std::string& path, size_t lines) const;

  PrivateBus bus_;
  TempDir dir_;
  BusClient client_{bus_.address()};
  std::unique_ptr<DataServiceStandIn> data_;
  std::unique_ptr<KmardProcess> kmard_;
};

}  // namespace kmard::test
