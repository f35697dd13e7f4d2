// Runs kmardctl as a user would and keeps what it printed.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/kmard_process.h"
#include "support/process.h"

namespace kmard::test {

// Holds what one kmardctl run left. status is as Process::Wait reports it, so -1 means the program
// did not end within the wait.
struct CtlOutcome {
  int status;
  std::string out;
  std::string err;
};

// The run waits up to 30 seconds times TimeFactor.
inline CtlOutcome RunKmardctl(const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv{ProgramPath("kmardctl")};
  argv.insert(argv.end(), args.begin(), args.end());
  Process process(argv, env);
  const int status = process.Wait(std::chrono::seconds(30));
  return {status, process.Stdout(), process.Stderr()};
}

// Each argument gets a leading space: {"a", "b"} gives " a b", and no arguments give an empty
// string.
inline std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

}  // namespace kmard::test
