// The two stand-in peers as child processes of a test: started on a private
// bus, ready once they own their names, ended with SIGTERM so that the data
// service removes its segments and semaphore sets.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/private_bus.h"
#include "support/process.h"

namespace kmard::test {

class StandIn {
 public:
  ~StandIn();
  Process& process() { return *process_; }
  // Waits for the ready line; false when the program ended or timed out first.
  bool WaitReady();
  // Ends the program with SIGTERM; returns its exit status.
  int Stop();

 protected:
  // Starts the program at path.
  StandIn(const std::string& path, const PrivateBus& bus, const std::vector<std::string>& args);

 private:
  std::unique_ptr<Process> process_;
  bool stopped_ = false;
};

// rumbad-standin --description <description> --base <base> <args...>, the one in programDir
class DataServiceStandIn : public StandIn {
 public:
  DataServiceStandIn(const PrivateBus& bus, const std::string& description, const std::string& base,
                     const std::vector<std::string>& args = {}, const std::string& programDir = ProgramDir());
};

// gresd-standin <args...>; its records are its standard output.
class SupervisorStandIn : public StandIn {
 public:
  explicit SupervisorStandIn(const PrivateBus& bus, const std::vector<std::string>& args = {});
  // The record lines that contain text, in order.
  std::vector<std::string> Records(const std::string& text);
  // Waits until at least count record lines contain text.
  bool WaitForRecords(const std::string& text, size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
};

}  // namespace kmard::test
