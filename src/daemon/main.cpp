// kmard: the data-logger daemon.
#include <malloc.h>

#include <string>

#include "common/process_title.h"
#include "daemon/command_line.h"
#include "daemon/daemon.h"

int main(int argc, char* argv[]) {
  kmard::ProcessTitle title(argc, argv);
  // A caller can send a message of many megabytes (up to the bus's own limit),
  // which libdbus reads into one buffer. With a fixed threshold such buffers are
  // mapped and given back to the system when freed; the allocator's adaptive
  // threshold would move them into the heap after the first one, where the
  // daemon and its job processes would keep them for good.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::string configPath;
  int status = kmard::ParseCommandLine(argc, argv, configPath);
  if (status != kmard::kRunDaemon) return status;
  kmard::Daemon daemon(title);
  return daemon.Run(configPath);
}
