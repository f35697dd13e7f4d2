/*
 * Takes the single configuration-path argument, and answers a version or help request or a bad
 * command line with printed text and an exit status.
 */
#include "daemon/command_line.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace kmard {
namespace {

// Paths of 512 characters or more are refused; 511 still pass.
constexpr size_t kPathCapacity = 512;

int PrintUsage() {
  printf("kmard %s - VEL datalogger daemon\n", kDaemonVersion);
  printf("usage: kmard <config_file>\n");
  return kExitAfterPrinting;
}

}  // namespace

int ParseCommandLine(int argc, const char* const argv[], std::string& path) {
  if (argc < 2) return PrintUsage();
  const char* arg = argv[1];
  // A substring test: "--version" also prints the version.
  if (strstr(arg, "-v") != nullptr) {
    printf("%s\n", kDaemonVersion);
    return kExitAfterPrinting;
  }
  if (strstr(arg, "-h") != nullptr || argc > 2) return PrintUsage();

  // The path is the first word of the argument.
  while (*arg != '\0' && isspace(static_cast<unsigned char>(*arg))) ++arg;
  // Counts up to the first space, so "a.conf b" yields "a.conf".
  size_t length = 0;
  while (arg[length] != '\0' && !isspace(static_cast<unsigned char>(arg[length]))) ++length;
  if (length == 0 || length >= kPathCapacity) {
    fprintf(stderr, "usage: kmard <conf-file>\n");
    return kExitAfterPrinting;
  }
  path.assign(arg, length);
  return kRunDaemon;
}

}  // namespace kmard
