#include "kmardctl/command_line.h"

#include <cctype>
#include <cstdio>

#include "kmardctl/values.h"

namespace kmard::ctl {
namespace {

const OptionSpec kTimeoutOption{"timeout", "TIME", "how long to wait for the answer (default 30s)"};

bool IsValueWord(const std::string& word) {
  return word.size() >= 2 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1]));
}

const OptionSpec* FindOption(const CommandSpec& spec, const std::string& name) {
  for (const OptionSpec& option : spec.options) {
    if (name == option.name) return &option;
  }
  if (spec.usesBus && name == kTimeoutOption.name) return &kTimeoutOption;
  return nullptr;
}

void PrintUsageLine(FILE* stream, const CommandSpec& spec) {
  fprintf(stream, "usage: kmardctl %s%s%s%s\n", spec.name, *spec.arguments != '\0' ? " " : "", spec.arguments,
          spec.options.empty() && !spec.usesBus ? "" : " [options]");
}

}  // namespace

std::optional<std::string> Arguments::Value(const std::string& option) const {
  auto it = options_.find(option);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

int UsageError(const CommandSpec& spec, const std::string& message) {
  fprintf(stderr, "kmardctl %s: %s\n", spec.name, message.c_str());
  PrintUsageLine(stderr, spec);
  fprintf(stderr, "(kmardctl %s --help for more)\n", spec.name);
  return kExitUsage;
}

void PrintCommandHelp(const CommandSpec& spec) {
  PrintUsageLine(stdout, spec);
  printf("\n%s\n", spec.summary);
  if (*spec.details != '\0') printf("\n%s\n", spec.details);
  std::vector<OptionSpec> options = spec.options;
  if (spec.usesBus) options.push_back(kTimeoutOption);
  options.push_back({"help", nullptr, "this text"});
  printf("\noptions:\n");
  for (const OptionSpec& option : options) {
    const std::string left = std::string("--") + option.name + (option.value ? std::string(" ") + option.value : "");
    printf("  %-24s %s\n", left.c_str(), option.help);
  }
}

int ParseArguments(const CommandSpec& spec, const std::vector<std::string>& args,
                   std::chrono::milliseconds defaultTimeout, Arguments& out) {
  out = Arguments();
  out.timeout_ = defaultTimeout;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (optionsEnded || word.empty() || word[0] != '-' || word == "-" || IsValueWord(word)) {
      out.positional_.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      PrintCommandHelp(spec);
      return kExitOk;
    }
    if (word.compare(0, 2, "--") != 0) return UsageError(spec, "unknown option " + word);
    std::string name = word.substr(2);
    std::optional<std::string> value;
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionSpec* option = FindOption(spec, name);
    if (option == nullptr) return UsageError(spec, "unknown option --" + name);
    if (option->value == nullptr) {
      if (value) return UsageError(spec, "--" + name + " takes no value");
      out.options_[name] = "";
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return UsageError(spec, "--" + name + " needs a value");
      value = args[++i];
    }
    out.options_[name] = *value;
  }
  if (out.positional_.size() < spec.minPositional) return UsageError(spec, "missing arguments");
  if (out.positional_.size() > spec.maxPositional) return UsageError(spec, "too many arguments");
  if (auto timeout = out.Value("timeout")) {
    auto ms = ParseDuration(*timeout);
    if (!ms || *ms == 0) return UsageError(spec, "--timeout " + *timeout + ": not a time such as 500ms or 5s");
    out.timeout_ = std::chrono::milliseconds(*ms);
  }
  return -1;
}

}  // namespace kmard::ctl
