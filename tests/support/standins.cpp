#include "support/standins.h"

#include <signal.h>

#include <sstream>

#include "support/kmard_process.h"

namespace kmard::test {

StandIn::StandIn(const std::string& path, const PrivateBus& bus, const std::vector<std::string>& args) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<Process>(argv, bus.env());
}

StandIn::~StandIn() { Stop(); }

bool StandIn::WaitReady() {
  // The poll also ends when the program exits. The final Running check then turns an exit into
  // false, even one that came after the ready line.
  return WaitFor([&] { return process_->Stdout().find(": ready") != std::string::npos || !process_->Running(); }) &&
         process_->Running();
}

int StandIn::Stop() {
  // The flag lets the destructor call Stop after an explicit Stop. That second call returns -1
  // without signalling a pid that was already reaped.
  if (stopped_) return -1;
  stopped_ = true;
  process_->Signal(SIGTERM);
  // Wait runs up to 10 seconds times TimeFactor; if the program still runs after that, the Process
  // destructor kills it.
  return process_->Wait();
}

DataServiceStandIn::DataServiceStandIn(const PrivateBus& bus, const std::string& description, const std::string& base,
                                       const std::vector<std::string>& args, const std::string& programDir)
    : StandIn(programDir + "/rumbad-standin", bus, [&] {
        std::vector<std::string> all{"--description", description, "--base", base};
        all.insert(all.end(), args.begin(), args.end());
        return all;
      }()) {}

SupervisorStandIn::SupervisorStandIn(const PrivateBus& bus, const std::vector<std::string>& args)
    : StandIn(ProgramPath("gresd-standin"), bus, args) {}

std::vector<std::string> SupervisorStandIn::Records(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream out(process().Stdout());
  // The whole output file is read again on every call, and lines match by plain substring in file
  // order.
  for (std::string line; std::getline(out, line);) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

bool SupervisorStandIn::WaitForRecords(const std::string& text, size_t count, std::chrono::milliseconds timeout) {
  // Each poll reads the output again through Records, so the count may be reached at any time
  // before the deadline.
  return WaitFor([&] { return Records(text).size() >= count; }, timeout);
}

}  // namespace kmard::test
