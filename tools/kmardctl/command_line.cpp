#include "kmardctl/command_line.h"

#include <cctype>
#include <cstdio>

#include "kmardctl/values.h"

namespace kmard::ctl {
namespace {

const OptionInfo kTimeoutOption{"timeout", "TIME", "how long to wait for the answer (default 30s)"};

bool IsValueWord(const std::string& word) {
  return word.size() >= 2 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1]));
}

const OptionInfo* FindOption(const CommandInfo& info, const std::string& name) {
  for (const OptionInfo& option : info.options) {
    if (name == option.name) return &option;
  }
  if (info.usesBus && name == kTimeoutOption.name) return &kTimeoutOption;
  return nullptr;
}

void PrintUsageLine(FILE* stream, const CommandInfo& info) {
  fprintf(stream, "usage: kmardctl %s%s%s%s\n", info.name, *info.arguments != '\0' ? " " : "", info.arguments,
          info.options.empty() && !info.usesBus ? "" : " [options]");
}

}  // namespace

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
  std::vector<OptionInfo> options = info.options;
  if (info.usesBus) options.push_back(kTimeoutOption);
  options.push_back({"help", nullptr, "this text"});
  printf("\noptions:\n");
  for (const OptionInfo& option : options) {
    const std::string left = std::string("--") + option.name + (option.value ? std::string(" ") + option.value : "");
    printf("  %-24s %s\n", left.c_str(), option.help);
  }
}

int ParseArguments(const CommandInfo& info, const std::vector<std::string>& args,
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
      PrintCommandHelp(info);
      return kExitOk;
    }
    if (word.compare(0, 2, "--") != 0) return UsageError(info, "unknown option " + word);
    std::string name = word.substr(2);
    std::optional<std::string> value;
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionInfo* option = FindOption(info, name);
    if (option == nullptr) return UsageError(info, "unknown option --" + name);
    if (option->value == nullptr) {
      if (value) return UsageError(info, "--" + name + " takes no value");
      out.options_[name] = "";
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return UsageError(info, "--" + name + " needs a value");
      value = args[++i];
    }
    out.options_[name] = *value;
  }
  if (out.positional_.size() < info.minPositional) return UsageError(info, "missing arguments");
  if (out.positional_.size() > info.maxPositional) return UsageError(info, "too many arguments");
  if (auto timeout = out.Value("timeout")) {
    auto ms = ParseDuration(*timeout);
    if (!ms || *ms == 0) return UsageError(info, "--timeout " + *timeout + ": not a time such as 500ms or 5s");
    out.timeout_ = std::chrono::milliseconds(*ms);
  }
  return -1;
}

}  // namespace kmard::ctl
