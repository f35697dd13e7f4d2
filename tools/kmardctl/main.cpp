// kmardctl: the command-line client of kmard. One subcommand per bus method of
// the daemon and of a job process, plus jobs, ping and an offline job file check.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kmardctl/commands.h"
#include "kmardctl/values.h"

namespace {

using namespace kmard::ctl;

// Above the 25 s that the daemon itself may wait for the data service during a start.
constexpr std::chrono::milliseconds kDefaultTimeout{30000};

void PrintHelp(const std::vector<Command>& table) {
  printf("usage: kmardctl [--timeout TIME] COMMAND [ARGUMENTS] [OPTIONS]\n\n"
         "Configures, runs and fetches kmard log jobs over the system bus\n"
         "(DBUS_SYSTEM_BUS_ADDRESS when set).\n\ncommands:\n");
  for (const Command& command : table) printf("  %-14s %s\n", command.info.name, command.info.summary);
  printf("\nkmardctl COMMAND --help describes a command.\n"
         "Exit status: 0 answer \"OK\", 1 error answer, 2 no bus or no reply, 64 wrong command line\n"
         "(nothing was sent).\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Command> table;
  AddDaemonCommands(table);
  AddJobCommands(table);
  AddBusCommands(table);
  AddCheckCommand(table);

  std::vector<std::string> words(argv + 1, argv + argc);
  std::chrono::milliseconds timeout = kDefaultTimeout;
  size_t at = 0;
  // Options before the command: --timeout and --help.
  while (at < words.size() && words[at].compare(0, 1, "-") == 0) {
    std::string word = words[at];
    if (word == "--help" || word == "-h") {
      PrintHelp(table);
      return kExitOk;
    }
    std::string value;
    if (word.compare(0, 10, "--timeout=") == 0) {
      value = word.substr(10);
    } else if (word == "--timeout" && at + 1 < words.size()) {
      value = words[++at];
    } else {
      fprintf(stderr, "kmardctl: unknown option %s (kmardctl --help)\n", word.c_str());
      return kExitUsage;
    }
    auto ms = ParseDuration(value);
    if (!ms || *ms == 0) {
      fprintf(stderr, "kmardctl: --timeout %s: not a time such as 500ms or 5s\n", value.c_str());
      return kExitUsage;
    }
    timeout = std::chrono::milliseconds(*ms);
    ++at;
  }
  if (at >= words.size()) {
    PrintHelp(table);
    return kExitUsage;
  }
  for (const Command& command : table) {
    if (words[at] != command.info.name) continue;
    Arguments args;
    const int parsed =
        ParseArguments(command.info, std::vector<std::string>(words.begin() + at + 1, words.end()), timeout, args);
    if (parsed >= 0) return parsed;
    return command.run(command.info, args);
  }
  fprintf(stderr, "kmardctl: unknown command %s (kmardctl --help)\n", words[at].c_str());
  return kExitUsage;
}
