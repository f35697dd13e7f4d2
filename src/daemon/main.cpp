// kmard: the data-logger daemon.
#include <string>

#include "common/process_title.h"
#include "daemon/command_line.h"
#include "daemon/daemon.h"

int main(int argc, char* argv[]) {
  kmard::RememberCommandLine(argc, argv);
  std::string configPath;
  int status = kmard::ParseCommandLine(argc, argv, configPath);
  if (status != kmard::kRunDaemon) return status;
  kmard::Daemon daemon;
  return daemon.Run(configPath);
}
