// kmard under test: a configuration file in a temporary folder and the daemon
// started on it over a private bus.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/private_bus.h"
#include "support/process.h"
#include "testutil/temp_dir.h"

namespace kmard::test {

class KmardProcess {
 public:
  // configLines come first, so they win over the defaults: the log, the DLC
  // folders and the DLF folder in dir, static jobs off. The daemon is the one in
  // programDir; env goes over the bus's environment.
  KmardProcess(const PrivateBus& bus, const TempDir& dir, const std::vector<std::string>& configLines = {},
               const std::string& programDir = ProgramDir(), const std::map<std::string, std::string>& env = {});
  // A daemon still running is shut down with SIGTERM, as in the field, so that
  // it and its jobs end through their own exit (and a sanitizer build's leak
  // check); one that does not end in time is killed.
  ~KmardProcess();
  KmardProcess(const KmardProcess&) = delete;
  KmardProcess& operator=(const KmardProcess&) = delete;

  Process& process() { return *process_; }
  const std::string& configPath() const { return configPath_; }
  std::string LogText() const { return ReadText(logPath_); }
  // Waits until the diagnostic log holds text.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits for "kmard daemon started."
  bool WaitUntilServing() const { return WaitForLog("kmard daemon started."); }

 private:
  std::string configPath_;
  std::string logPath_;
  std::unique_ptr<Process> process_;
};

}  // namespace kmard::test
