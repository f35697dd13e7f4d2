// The subcommands' arguments: positional values and --options, --help for each,
// and the exit statuses every subcommand shares.
#pragma once
#include <getopt.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kmard::ctl {

// Exit statuses.
constexpr int kExitOk = 0;       // the answer is "OK" or begins with "OK;" (check: the job would start)
constexpr int kExitError = 1;    // an error answer (check: the job would not start)
constexpr int kExitNoReply = 2;  // no bus, no reply, or the service is not on the bus
constexpr int kExitUsage = 64;   // the command line is wrong; nothing was sent
constexpr int kExitDenied = 77;  // the bus policy refused the call (not root, not in the group kmard)

struct OptionInfo {
  const char* name;   // without the leading "--"
  const char* value;  // placeholder of its value in the help; nullptr for a flag
  const char* help;
};

struct CommandInfo {
  const char* name;
  const char* arguments;  // positional arguments as shown in the usage line
  size_t minPositional;
  size_t maxPositional;
  const char* summary;
  const char* details;  // further help text, may be empty
  std::vector<OptionInfo> options;
  bool usesBus;  // accepts --timeout
};

class Arguments {
 public:
  const std::vector<std::string>& positional() const { return positional_; }
  const std::string& at(size_t i) const { return positional_.at(i); }
  bool Has(const std::string& option) const { return options_.count(option) != 0; }
  std::optional<std::string> Value(const std::string& option) const;
  std::chrono::milliseconds timeout() const { return timeout_; }
  // The daemon's configuration given with --config (before or after the
  // command; the last one counts), or empty.
  const std::string& givenConfig() const { return configPath_; }
  void set_given_config(const std::string& path) { configPath_ = path; }

 private:
  friend int ParseArguments(const CommandInfo&, const std::vector<std::string>&, std::chrono::milliseconds, Arguments&);
  std::vector<std::string> positional_;
  std::map<std::string, std::string> options_;
  std::chrono::milliseconds timeout_{0};
  std::string configPath_;
};

// A command line as getopt_long reads it: argv[0] is program, then args.
class GetoptWords {
 public:
  GetoptWords(const std::string& program, const std::vector<std::string>& args);
  GetoptWords(const GetoptWords&) = delete;
  GetoptWords& operator=(const GetoptWords&) = delete;
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;  // into words_, null-terminated
};

// Makes getopt_long read a new command line with optstring (no messages of
// its own): call before the first getopt_long of each command line.
void RestartGetopt(const char* optstring, const struct option* options);

// Fills out from args (the words after the subcommand). Returns -1 when the
// command can run; kExitOk after printing the help; kExitUsage after printing
// why on standard error. A word that begins with '-' and a digit is a value.
int ParseArguments(const CommandInfo& info, const std::vector<std::string>& args,
                   std::chrono::milliseconds defaultTimeout, Arguments& out);

// A word that begins with '-' and a digit: a value such as "-5", no option.
bool IsValueWord(const std::string& word);

void PrintCommandHelp(const CommandInfo& info);

// Prints "kmardctl <command>: <message>" and the usage line on standard error;
// returns kExitUsage.
int UsageError(const CommandInfo& info, const std::string& message);

}  // namespace kmard::ctl
