// The man pages and the bash completion follow the tools as they are: every
// command and option that kmardctl and dlfdump describe in their help is in
// their man page, and the completion offers them, the values of the options and
// the names of the running jobs.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "common/config_lines.h"
#include "support/bus_client.h"
#include "support/kmard_process.h"
#include "support/private_bus.h"
#include "support/process.h"

namespace kmard::test {
namespace {

// Runs the program with the given arguments, waits for it to end and returns stdout followed by
// stderr, so help text is found whichever stream it goes to.
std::string Help(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{ProgramPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  Process process(argv);
  process.Wait();
  return process.Stdout() + process.Stderr();
}

// Splits on '\n' only: a trailing newline adds no empty last line, and any '\r' stays in the line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The commands listed under "commands:" in kmardctl --help.
std::vector<std::string> Commands() {
  std::vector<std::string> commands;
  // The list starts at the line "commands:" and ends at the first empty line; only lines indented
  // by two spaces inside it count, and each gives its first word, so "  start <job>  Start a job"
  // yields "start".
  bool inList = false;
  for (const std::string& line : Lines(Help("kmardctl", {"--help"}))) {
    if (line == "commands:") {
      inList = true;
    } else if (line.empty()) {
      inList = false;
    } else if (inList && line.compare(0, 2, "  ") == 0) {
      std::istringstream words(line);
      std::string command;
      words >> command;
      commands.push_back(command);
    }
  }
  return commands;
}

// The long options of the option lines (those that begin with a dash) of a help text.
std::set<std::string> Options(const std::string& help) {
  std::set<std::string> options;
  for (const std::string& line : Lines(help)) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] != '-') continue;
    // The option column ends at the first double space, which separates it from the description;
    // with none, find gives npos and substr keeps the rest of the line. For "  -t, --timeout <d>
    // wait" the head is "-t, --timeout <d>", and the loop below cuts "--timeout" at the next space
    // or comma.
    const std::string head = line.substr(start, line.find("  ", start) - start);
    for (size_t at = head.find("--"); at != std::string::npos; at = head.find("--", at + 2)) {
      options.insert(head.substr(at, head.find_first_of(" ,", at) - at));
    }
  }
  return options;
}

TEST(ManPages, KmardctlDescribesEveryCommandAndOption) {
  const std::string page = ReadText(PACKAGING_DIR "/man/kmardctl.1");
  const std::vector<std::string> commands = Commands();
  // Guards against a help format the parser no longer understands, which would leave the loops
  // below checking nothing.
  ASSERT_GT(commands.size(), 10u);
  for (const std::string& option : Options(Help("kmardctl", {"--help"}))) {
    // The leading "--" is cut to "-" because the mdoc Fl macro prints one dash itself, so "Fl
    // -timeout" renders as "--timeout".
    EXPECT_NE(std::string::npos, page.find("Fl -" + option.substr(2))) << option;
  }
  for (const std::string& command : commands) {
    // A command's item line is followed either by its arguments after a space or by the end of the
    // line.
    EXPECT_TRUE(page.find(".It Cm " + command + " ") != std::string::npos ||
                page.find(".It Cm " + command + "\n") != std::string::npos)
        << command;
    // Each command's own options come from "kmardctl help <command>", not from the global help.
    for (const std::string& option : Options(Help("kmardctl", {"help", command}))) {
      EXPECT_NE(std::string::npos, page.find("Fl -" + option.substr(2))) << command << " " << option;
    }
  }
}

TEST(ManPages, DlfdumpDescribesEveryOption) {
  const std::string page = ReadText(PACKAGING_DIR "/man/dlfdump.1");
  const std::set<std::string> options = Options(Help("dlfdump", {"--help"}));
  ASSERT_FALSE(options.empty());
  for (const std::string& option : options) {
    EXPECT_NE(std::string::npos, page.find("Fl -" + option.substr(2))) << option;
  }
}

// Every key the daemon reads is described in kmard.conf(5) and set in the example configuration.
TEST(ManPages, KmardConfDescribesEveryKey) {
  const std::string page = ReadText(PACKAGING_DIR "/man/kmard.conf.5");
  // The leading newline lets a key on the first line match, and matching "\n" + key + "=" requires
  // the key at a line start, so it cannot be found as the tail of a longer key.
  const std::string example = "\n" + ReadText(PACKAGING_DIR "/kmard.conf");
  for (size_t i = 0; i < kDaemonConfigKeyCount; ++i) {
    const std::string key = kDaemonConfigKeys[i].name;
    EXPECT_NE(std::string::npos, page.find(".It Cm " + key + "\n")) << key;
    EXPECT_NE(std::string::npos, example.find("\n" + key + "=")) << key;
  }
}

// The two clients own the bus names of jobs "trip" and "brake", which the completion lists as
// running jobs.
class Completion : public testing::Test {
 protected:
  // What the completion offers for the words, the last one being completed,
  // with kmardctl of the build on PATH and a job "trip" and "brake" on the bus.
  std::set<std::string> Complete(const std::vector<std::string>& words) {
    std::string array, line;
    for (const std::string& word : words) {
      array += " '" + word + "'";
      line += (line.empty() ? "" : " ") + word;
    }
    // Feeds bash the state it gives a completion function: every word quoted into COMP_WORDS,
    // COMP_CWORD as the index of the last word (1 for {"kmardctl", ""}), and the cursor at the end
    // of the line; COMPREPLY is then printed one entry per line.
    const std::string script = "source '" PACKAGING_DIR "/kmardctl.bash-completion'\nCOMP_WORDS=(" + array +
                               ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\nCOMP_LINE='" + line +
                               "'\nCOMP_POINT=${#COMP_LINE}\n_kmardctl\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    auto env = bus_.env();
    // The build's bin directory comes first so that this kmardctl is the one found, and the
    // environment of bus_ points it at the private bus.
    env["PATH"] = std::string(KMARD_BINARY_DIR) + "/bin:" + getenv("PATH");
    Process bash({"/bin/bash", "--norc", "-c", script}, env);
    EXPECT_EQ(0, bash.Wait()) << bash.Stderr();
    std::set<std::string> offered;
    // Empty lines are dropped, so an empty COMPREPLY gives an empty set, as the case {"kmardctl",
    // "stop", "trip", ""} expects.
    for (const std::string& line : Lines(bash.Stdout())) {
      if (!line.empty()) offered.insert(line);
    }
    return offered;
  }
  void SetUp() override {
    ASSERT_TRUE(trip_.RequestName("kyr.vel.kmard_trip"));
    ASSERT_TRUE(brake_.RequestName("kyr.vel.kmard_brake"));
  }
  PrivateBus bus_;
  BusClient trip_{bus_.address()};
  BusClient brake_{bus_.address()};
};

TEST_F(Completion, OffersEveryCommandAndEachCommandsOptions) {
  const std::vector<std::string> commands = Commands();
  const std::set<std::string> offered = Complete({"kmardctl", ""});
  for (const std::string& command : commands) EXPECT_EQ(1u, offered.count(command)) << command;
  // A bare "--" after kmardctl must offer every global option.
  const std::set<std::string> global = Complete({"kmardctl", "--"});
  for (const std::string& option : Options(Help("kmardctl", {"--help"}))) {
    EXPECT_EQ(1u, global.count(option)) << option;
  }
  for (const std::string& command : commands) {
    const std::set<std::string> options = Complete({"kmardctl", command, "--"});
    for (const std::string& option : Options(Help("kmardctl", {"help", command}))) {
      EXPECT_EQ(1u, options.count(option)) << command << " " << option;
    }
  }
}

TEST_F(Completion, OffersValuesAndRunningJobs) {
  using Words = std::vector<std::string>;
  using Offer = std::set<std::string>;
  // Each offer is compared for equality, so nothing beyond it may be offered: "c" after "mechanism
  // trip" must give just the two mechanisms that start with c.
  const std::vector<std::pair<Words, Offer>> cases = {
      {{"kmardctl", "create", "trip", "--format", ""}, {"std", "qv7", "csv", "z2e", "qv9", "1", "2", "3", "4", "5"}},
      {{"kmardctl", "mechanism", "trip", ""},
       {"time", "time-and-condition", "condition-or-time", "condition", "1", "2", "3", "4"}},
      {{"kmardctl", "mechanism", "trip", "c"}, {"condition-or-time", "condition"}},
      {{"kmardctl", "condition", ""}, {"save", "event", "master"}},
      // Quoted for the line, so that none is a redirection.
      {{"kmardctl", "condition", "save", "trip", "vehicle", "dyn", "speed", ""},
       {"ne", "eq", "le", "ge", "\\!=", "==", "\\<=", "\\>="}},
      {{"kmardctl", "condition", "save", "trip", "--concat", ""}, {"AND", "OR", "XOR"}},
      {{"kmardctl", "stop", ""}, {"brake", "trip"}},
      {{"kmardctl", "--timeout", "5s", "fetch", "t"}, {"trip"}},
      {{"kmardctl", "stop", "trip", ""}, {}},
      {{"kmardctl", "st"}, {"start", "status", "stop"}},
      {{"kmardctl", "help", "check"}, {"check", "check-config"}},
  };
  for (const auto& [words, offer] : cases) {
    std::string line;
    // The joined words serve only to name the failing case.
    for (const std::string& w : words) line += w + " ";
    EXPECT_EQ(offer, Complete(words)) << line;
  }
}

}  // namespace
}  // namespace kmard::test
