// kmardctl: the command-line client of kmard. One subcommand per bus method of
// the daemon and of a job process, plus jobs, ping, the listing of the working
// folder and offline checks of job files and of the daemon's configuration.
#include <dbus/dbus.h>
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/command_line.h"
#include "kmardctl/commands.h"
#include "kmardctl/job_overview.h"
#include "kmardctl/suggest.h"
#include "kmardctl/values.h"

#ifndef KMARD_VERSION
#define KMARD_VERSION "unknown"
#endif

namespace {

using namespace kmard::ctl;

// Well above the longest answer of the daemon: a stop waits up to 5 s for its job
// process and a data-service call up to 2 s, on a device that may be busy.
constexpr std::chrono::milliseconds kDefaultTimeout{30000};

void PrintHelp(const std::vector<Command>& table) {
  printf(
      "usage: kmardctl [--timeout TIME] [--config FILE] COMMAND [ARGUMENTS] [OPTIONS]\n"
      "       kmardctl help [COMMAND]\n"
      "       kmardctl --version\n\n"
      "Configures, runs and fetches kmard log jobs over the system bus\n"
      "(DBUS_SYSTEM_BUS_ADDRESS when set).\n\ncommands:\n");
  for (const Command& command : table) printf("  %-14s %s\n", command.info.name, command.info.summary);
  printf(
      "\noptions, before or after the command:\n"
      "  --timeout TIME   how long to wait for an answer (default 30s)\n"
      "  --config FILE    the daemon's configuration, read for its working folder when no\n"
      "                   daemon on the bus names its own (default %s)\n"
      "  --version        the version of kmardctl\n"
      "  --help           this text\n"
      "\nkmardctl help COMMAND (or kmardctl COMMAND --help) describes a command.\n"
      "An error answer is told in words on standard error, the daemon's text after it.\n"
      "Exit status: 0 answer \"OK\", 1 error answer, 2 no bus or no reply (a call without a\n"
      "reply in time may still have been carried out), 64 wrong command line (nothing was sent),\n"
      "77 refused by the bus policy (not root and not in the group kmard).\n",
      kDefaultConfigPath);
}

int UnknownCommand(const std::vector<Command>& table, const std::string& word) {
  std::vector<std::string> names;
  for (const Command& command : table) names.push_back(command.info.name);
  const std::vector<std::string> near = NearWords(word, names);
  fprintf(stderr, "kmardctl: unknown command %s", word.c_str());
  for (size_t i = 0; i < near.size(); ++i) {
    fprintf(stderr, "%s%s", i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ", near[i].c_str());
  }
  fprintf(stderr, "%s (kmardctl --help)\n", near.empty() ? "" : "?");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Command> table;
  AddDaemonCommands(table);
  AddJobCommands(table);
  AddBusCommands(table);
  AddDaemonStatusCommand(table);
  AddStatusCommands(table);
  AddCheckCommand(table);
  AddCheckConfigCommand(table);

  std::vector<std::string> words(argv + 1, argv + argc);
  // The shell's completion hands over a line being typed, which need not be UTF-8.
  if (!words.empty() && words[0] == kCompleteCommand) return Complete(table, words);
  // Every argument may go into a bus message, which carries UTF-8 only.
  for (size_t i = 0; i < words.size(); ++i) {
    if (!dbus_validate_utf8(words[i].c_str(), nullptr)) {
      fprintf(stderr, "kmardctl: argument %zu is not UTF-8 text\n", i + 1);
      return kExitUsage;
    }
  }
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::string configPath;  // --config before the command; empty when not given
  // Options before the command: --timeout, --config, --version and --help;
  // the first word that is no option is the command.
  enum { kTimeout = 256, kConfig, kVersion };
  const option options[] = {
      {"timeout", required_argument, nullptr, kTimeout},
      {"config", required_argument, nullptr, kConfig},
      {"version", no_argument, nullptr, kVersion},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  constexpr const char* kShort = "+:h";
  GetoptWords line("kmardctl", words);
  RestartGetopt(kShort, options);
  for (int c; (c = getopt_long(line.argc(), line.argv(), kShort, options, nullptr)) != -1;) {
    const std::string word = line.argv()[optind - 1];
    switch (c) {
      case 'h':
        PrintHelp(table);
        return kExitOk;
      case kVersion:
        // The daemon of the same release names itself with its own version text (kmard -v, ping --hello).
        printf("kmardctl %s (kmard %s)\n", KMARD_VERSION, kmard::kDaemonVersion);
        return kExitOk;
      case kConfig:
        if (*optarg == '\0') {
          fprintf(stderr, "kmardctl: --config needs a file name\n");
          return kExitUsage;
        }
        configPath = optarg;
        break;
      case kTimeout: {
        auto ms = ParseDuration(optarg);
        if (!ms || *ms == 0) {
          fprintf(stderr, "kmardctl: --timeout %s: not a time such as 500ms or 5s\n", optarg);
          return kExitUsage;
        }
        timeout = std::chrono::milliseconds(*ms);
        break;
      }
      case ':':
        fprintf(stderr, "kmardctl: %s needs a value (kmardctl --help)\n",
                optopt == kTimeout  ? "--timeout"
                : optopt == kConfig ? "--config"
                                    : word.c_str());
        return kExitUsage;
      default:
        fprintf(stderr, "kmardctl: unknown option %s (kmardctl --help)\n",
                optopt != 0 && optopt < 256 ? (std::string("-") + static_cast<char>(optopt)).c_str() : word.c_str());
        return kExitUsage;
    }
  }
  size_t at = static_cast<size_t>(optind - 1);
  if (at >= words.size()) {
    PrintHelp(table);
    return kExitUsage;
  }
  if (words[at] == "help") {
    if (at + 1 >= words.size()) {
      PrintHelp(table);
      return kExitOk;
    }
    if (at + 2 < words.size()) {
      fprintf(stderr, "kmardctl help: one command at most (kmardctl help [COMMAND])\n");
      return kExitUsage;
    }
    for (const Command& command : table) {
      if (words[at + 1] != command.info.name) continue;
      PrintCommandHelp(command.info);
      return kExitOk;
    }
    return UnknownCommand(table, words[at + 1]);
  }
  for (const Command& command : table) {
    if (words[at] != command.info.name) continue;
    Arguments args;
    const int parsed =
        ParseArguments(command.info, std::vector<std::string>(words.begin() + at + 1, words.end()), timeout, args);
    if (parsed >= 0) return parsed;
    if (args.givenConfig().empty()) args.set_given_config(configPath);
    return command.run(command.info, args);
  }
  return UnknownCommand(table, words[at]);
}
