/*
 * Runs kmard on a generated configuration. The constructor writes kmard.conf into the temporary
 * folder and launches the daemon over the private bus. The destructor stops it, and WaitForLog
 * polls the diagnostic log file named in that configuration.
 */
#include "support/kmard_process.h"

#include <signal.h>

namespace kmard::test {

KmardProcess::KmardProcess(const PrivateBus& bus, const TempDir& dir, const std::vector<std::string>& configLines,
                           const std::string& programDir, const std::map<std::string, std::string>& env)
    : configPath_(dir / "kmard.conf"), logPath_(dir / "kmard.log") {
  std::string text;
  for (const std::string& line : configLines) text += line + "\n";
  text += "Log_File=" + logPath_ + "\n";
  text += "DlcFolderTmp=" + (dir / "dlc") + "\n";
  text += "DlcFolderStatic=" + (dir / "static") + "\n";
  text += "DlfFolder=" + (dir / "dlf") + "\n";
  text += "StartUpConfiguration=FALSE\n";
  WriteText(configPath_, text);
  std::map<std::string, std::string> environment = bus.env();
  // Entries of env replace the bus's entries with the same key, so a test can point the daemon at
  // another bus address.
  for (const auto& [key, value] : env) environment[key] = value;
  process_ = std::make_unique<Process>(std::vector<std::string>{programDir + "/kmard", configPath_}, environment);
}

KmardProcess::~KmardProcess() {
  // A daemon that has already ended is left alone. After SIGTERM, Wait runs up to 10 seconds times
  // TimeFactor, and Process's own destructor then kills the daemon if it still runs.
  if (process_->Running()) {
    process_->Signal(SIGTERM);
    process_->Wait(std::chrono::seconds(10));
  }
}

bool KmardProcess::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return LogText().find(text) != std::string::npos; }, timeout);
}

}  // namespace kmard::test
