/*
 * Turns the words after a subcommand into an Arguments: positional values, --options with their
 * values, the global --timeout and --config, and --help. ParseArguments builds getopt_long's
 * option table from the command's OptionInfo list plus the global ones. It resets getopt's
 * process-wide state with RestartGetopt and hands it a GetoptWords argv. It takes positional words
 * itself, so options may stand between them. Wrong command lines are reported through UsageError
 * on standard error.
 */
#include "kmardctl/command_line.h"

#include <getopt.h>

#include <cctype>
#include <cstdio>

#include "kmardctl/values.h"

namespace kmard::ctl {
namespace {

// Help shows this only for commands that use the bus.
const OptionInfo kTimeoutOption{"timeout", "TIME", "how long to wait for the answer (default 30s)"};
// Taken by every command, before or after it.
const OptionInfo kConfigOption{"config", "FILE",
                               "the daemon's configuration, read when no daemon on the bus names its own "
                               "(default /etc/kmard.conf)"};

// Compares by name; a command that declares its own --config keeps it, and the global one is then
// left out of both help and parsing.
bool HasOption(const CommandInfo& info, const char* name) {
  for (const OptionInfo& option : info.options) {
    if (std::string(option.name) == name) return true;
  }
  return false;
}

void PrintUsageLine(FILE* stream, const CommandInfo& info) {
  // A space goes before the arguments only when there are any, as in "usage: kmardctl check-config
  // FILE".
  fprintf(stream, "usage: kmardctl %s%s%s%s\n", info.name, *info.arguments != '\0' ? " " : "", info.arguments,
          info.options.empty() && !info.usesBus ? "" : " [options]");
}

}  // namespace

// "-5" and "-0x" count as values, "-" and "-x" do not, so negative numbers reach the command as
// positional arguments.
bool IsValueWord(const std::string& word) {
  return word.size() >= 2 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1]));
}

// A flag that was given yields an empty string, as stored by ParseArguments.
std::optional<std::string> Arguments::Value(const std::string& option) const {
  auto it = options_.find(option);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

int UsageError(const CommandInfo& info, const std::string& message) {
  fprintf(stderr, "kmardctl %s: %s\n", info.name, message.c_str());
  PrintUsageLine(stderr, info);
  fprintf(stderr, "(kmardctl %s --help for more)\n", info.name);
  return kExitUsage;
}

void PrintCommandHelp(const CommandInfo& info) {
  PrintUsageLine(stdout, info);
  printf("\n%s\n", info.summary);
  if (*info.details != '\0') printf("\n%s\n", info.details);
  // A copy, so the global options can be appended without changing info.
  std::vector<OptionInfo> options = info.options;
  if (info.usesBus) options.push_back(kTimeoutOption);
  if (!HasOption(info, "config")) options.push_back(kConfigOption);
  options.push_back({"help", nullptr, "this text"});
  printf("\noptions:\n");
  for (const OptionInfo& option : options) {
    // A flag has no placeholder: "--help", but "--timeout TIME".
    const std::string left = std::string("--") + option.name + (option.value ? std::string(" ") + option.value : "");
    printf("  %-24s %s\n", left.c_str(), option.help);
  }
}

GetoptWords::GetoptWords(const std::string& program, const std::vector<std::string>& args) : words_(args) {
  words_.insert(words_.begin(), program);
  // argv_ is filled only after the insert, which may move the strings. words_ is never resized
  // afterwards, so the pointers stay valid.
  for (std::string& word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
}

void RestartGetopt(const char* optstring, const option* options) {
  // optind 0 makes getopt forget an earlier run (its state is the process's);
  // one call on an empty command line sets it up for optstring.
  char name[] = "kmardctl";
  char* empty[] = {name, nullptr};
  optind = 0;
  // Keeps getopt from printing messages of its own; ParseArguments reports through UsageError
  // instead.
  opterr = 0;
  getopt_long(1, empty, optstring, options, nullptr);
  // The dummy run leaves optind elsewhere; 1 makes the next call start at the word after argv[0].
  optind = 1;
}

int ParseArguments(const CommandInfo& info, const std::vector<std::string>& args,
                   std::chrono::milliseconds defaultTimeout, Arguments& out) {
  // Starts from an empty Arguments, so nothing from an earlier parse remains.
  out = Arguments();
  out.timeout_ = defaultTimeout;
  // The command's options, then the global --timeout and --config, and --help;
  // val: 256 + index in names.
  std::vector<const OptionInfo*> known;
  for (const OptionInfo& option : info.options) known.push_back(&option);
  known.push_back(&kTimeoutOption);
  if (!HasOption(info, "config")) known.push_back(&kConfigOption);
  // 256 lies beyond every char value, so no val collides with 'h', ':' or '?'. The third known
  // option gets 258.
  constexpr int kFirst = 256;
  std::vector<option> options;
  for (size_t i = 0; i < known.size(); ++i) {
    options.push_back(
        {known[i]->name, known[i]->value != nullptr ? required_argument : no_argument, nullptr, kFirst + int(i)});
  }
  options.push_back({"help", no_argument, nullptr, 'h'});
  options.push_back({nullptr, 0, nullptr, 0});

  // Options may come between the positional arguments; the positional ones
  // (also "-" and values such as "-5") are taken here, getopt reads the options.
  constexpr const char* kShort = "+:h";
  GetoptWords words(std::string("kmardctl ") + info.name, args);
  RestartGetopt(kShort, options.data());
  while (optind < words.argc()) {
    const std::string word = words.argv()[optind];
    if (word == "--") {
      // words has the program at index 0, so word optind is args[optind - 1], the "--", and
      // args.begin() + optind starts just after it.
      out.positional_.insert(out.positional_.end(), args.begin() + optind, args.end());
      break;
    }
    if (word.empty() || word[0] != '-' || word == "-" || IsValueWord(word)) {
      out.positional_.push_back(word);
      ++optind;
      continue;
    }
    // '+' in kShort stops getopt at a non-option, and the leading ':' makes a missing value return
    // ':' rather than '?'.
    const int c = getopt_long(words.argc(), words.argv(), kShort, options.data(), nullptr);
    if (c == -1) break;
    if (c == 'h') {
      PrintCommandHelp(info);
      return kExitOk;
    }
    const bool known_option = optopt >= kFirst && optopt < kFirst + int(known.size());
    const std::string name = known_option ? std::string("--") + known[optopt - kFirst]->name : word;
    if (c == ':') return UsageError(info, name + " needs a value");
    if (c == '?') {
      if (known_option) return UsageError(info, name + " takes no value");
      // Cut at '=', so "--foo=1" is reported as "unknown option --foo".
      return UsageError(info, "unknown option " + word.substr(0, word.find('=')));
    }
    const OptionInfo& option = *known[c - kFirst];
    // A repeated option keeps its last value.
    out.options_[option.name] = option.value != nullptr ? optarg : "";
  }
  if (out.positional_.size() < info.minPositional) return UsageError(info, "missing arguments");
  if (out.positional_.size() > info.maxPositional) return UsageError(info, "too many arguments");
  if (auto config = out.Value("config")) {
    // "--config=" with nothing after it is refused.
    if (config->empty()) return UsageError(info, "--config needs a file name");
    out.configPath_ = *config;
  }
  if (auto timeout = out.Value("timeout")) {
    auto ms = ParseDuration(*timeout);
    // A duration that cannot be parsed and a zero duration are both refused.
    if (!ms || *ms == 0) return UsageError(info, "--timeout " + *timeout + ": not a time such as 500ms or 5s");
    out.timeout_ = std::chrono::milliseconds(*ms);
  }
  // -1 lies outside the exit statuses, so the caller can tell "run the command" apart from kExitOk
  // after help.
  return -1;
}

}  // namespace kmard::ctl
