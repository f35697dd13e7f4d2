// The subcommands of kmardctl: each has its description and its run function.
#pragma once
#include <string>
#include <vector>

#include "kmardctl/bus_calls.h"
#include "kmardctl/command_line.h"

namespace kmard::ctl {

struct Command {
  CommandInfo info;
  int (*run)(const CommandInfo& info, const Arguments& args);
};

// Each group adds its commands to the table, in the order of the overall help.
void AddDaemonCommands(std::vector<Command>& table);
void AddJobCommands(std::vector<Command>& table);
void AddBusCommands(std::vector<Command>& table);
void AddDaemonStatusCommand(std::vector<Command>& table);
void AddCheckCommand(std::vector<Command>& table);
void AddStatusCommands(std::vector<Command>& table);
void AddCheckConfigCommand(std::vector<Command>& table);

// The hidden command of the shell's completion: "__complete BREAKS LINE" prints
// the candidates for the word at the end of LINE, one on each line.
constexpr const char* kCompleteCommand = "__complete";
int Complete(const std::vector<Command>& table, const std::vector<std::string>& args);

// Shared by the commands.
// True for "OK" and for answers that begin with "OK;".
bool IsOkAnswer(const std::string& text);
// Prints the answer on standard output and returns kExitOk or kExitError; when
// there was no answer, prints why on standard error and returns kExitNoReply.
int ReportAnswer(const CallResult& result);
// The same for a command's answer: an error answer becomes a sentence on
// standard error that says what to do, with the daemon's text after it.
int ReportAnswer(const CommandInfo& info, const Arguments& args, const CallResult& result);
// That sentence, without "kmardctl: " and the daemon's text.
std::string ExplainAnswer(const CommandInfo& info, const Arguments& args, const std::string& answer);
// For commands that print their own outcome: an error answer or no answer, on
// standard error; returns kExitError or kExitNoReply.
int ReportFailure(const char* command, const CallResult& result);
// Prints why the session has no connection on standard error; false then.
bool Connected(const BusSession& session);

}  // namespace kmard::ctl
