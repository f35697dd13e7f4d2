// The shell completion of kmardctl in a real bash: the packaged script is
// sourced, the completion function runs on a command line as the line editor
// hands it over, and what it leaves in COMPREPLY is what would be put on the
// line. Job files come from the working folder of the configuration named on the
// line, running jobs from a private bus, datapools, lists and variables from the
// stand-in data service's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/bus_client.h"
#include "support/private_bus.h"
#include "support/process.h"
#include "support/standins.h"

namespace kmard::test {
namespace {

const char* const kDatapools =
    "pool vehicle\n"
    "list dyn\n"
    "var speed UINT32 4 0 km/h ramp:10:1 vehicle speed\n"
    "var temp FLOAT32 4 4 degC const:21.5 cabin temperature\n"
    "list slow\n"
    "var odometer UINT32 4 0 km const:7 distance\n"
    "pool engine\n"
    "list fast\n"
    "var rpm UINT32 4 0 1/min ramp:100:1 engine speed\n";

// text in single quotes, for a line of the shell script.
std::string ShellWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct Row {
  const char* line;  // the command line up to the cursor, as typed
  std::vector<std::string> reply;
};

class ShellCompletion : public testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir_ / "datapools.txt", kDatapools);
    data_ = std::make_unique<DataServiceStandIn>(bus_, dir_ / "datapools.txt", dir_ / "pools");
    ASSERT_TRUE(data_->WaitReady());
    ASSERT_TRUE(client_.RequestName("kyr.vel.kmard_trip"));
    ASSERT_TRUE(client_.RequestName("kyr.vel.kmard_nightly"));
    ASSERT_TRUE(client_.RequestName("kyr.vel.kmard"));

    // The working folder: job files with a blank, '&' and a quote in their
    // names, and what is no job file.
    ASSERT_EQ(0, mkdir((dir_ / "dlc").c_str(), 0755));
    for (const char* job : {"trip", "night run", "a&b", "it's"})
      WriteText(dir_ / ("dlc/" + std::string(job) + ".dlc"), "");
    WriteText(dir_ / "dlc/notes.txt", "");
    ASSERT_EQ(0, mkdir((dir_ / "dlc/old.dlc").c_str(), 0755));
    // The folder the shell is in: the configuration and files to complete.
    ASSERT_EQ(0, mkdir((dir_ / "here").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir_ / "here/saved").c_str(), 0755));
    WriteText(dir_ / "here/k.conf", "DlcFolderTmp=" + (dir_ / "dlc") + "\n");
    WriteText(dir_ / "here/spare.dlc", "");
    WriteText(dir_ / "here/my notes;1.txt", "");
  }

  // COMPREPLY after the completion function ran on line, with the cursor at its end.
  std::vector<std::string> Complete(const std::string& line, const std::map<std::string, std::string>& env) {
    std::string program;
    for (const std::string& word : ProgramEmulator()) program += ShellWord(word) + " ";
    program += ShellWord(ProgramPath("kmardctl"));
    const std::string script = "source " + ShellWord(std::string(PACKAGING_DIR) + "/kmardctl.bash-completion") +
                               "\n"
                               "kmardctl() { " +
                               program +
                               " \"$@\"; }\n"
                               "cd " +
                               ShellWord(dir_ / "here") +
                               "\n"
                               "COMP_LINE=$1 COMP_POINT=${#1}\n"
                               "read -ra COMP_WORDS <<<\"$1 \"\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_kmardctl kmardctl\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    Process bash({"bash", "--norc", "--noprofile", "-c", script, "bash", line}, env);
    EXPECT_EQ(0, bash.Wait()) << line;
    // Nothing may reach the terminal but the candidates.
    EXPECT_EQ("", bash.Stderr()) << line;
    std::vector<std::string> reply;
    const std::string out = bash.Stdout();
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end > start) reply.push_back(out.substr(start, end - start));
    }
    return reply;
  }

  void Check(const std::vector<Row>& rows) {
    std::map<std::string, std::string> env = bus_.env();
    env["HOME"] = dir_ / "here";
    for (const Row& row : rows) EXPECT_EQ(Lines(row.reply), Lines(Complete(row.line, env))) << row.line;
  }

  PrivateBus bus_;
  TempDir dir_;
  BusClient client_{bus_.address()};
  std::unique_ptr<DataServiceStandIn> data_;
};

TEST_F(ShellCompletion, JobFilesOfTheWorkingFolderQuoted) {
  const std::string folder = dir_ / "dlc";
  Check({
      {"kmardctl --config k.conf start ", {"a\\&b", "it\\'s", "night\\ run", "trip"}},
      {"kmardctl --config=k.conf start n", {"night\\ run"}},
      {"kmardctl --config k.conf show 'n", {"night run"}},
      {"kmardctl --config k.conf remove \"i", {"it's"}},
      {"kmardctl show --config k.conf a", {"a\\&b"}},
      {"kmardctl --config k.conf add-var t", {"trip"}},
      {"kmardctl --config k.conf condition save ", {"a\\&b", "it\\'s", "night\\ run", "trip"}},
      {"kmardctl --config k.conf trigger x", {}},
      // Job files here, folders, and the working folder's job files.
      {"kmardctl --config k.conf check ",
       {folder + "/a\\&b.dlc", folder + "/it\\'s.dlc", folder + "/night\\ run.dlc", folder + "/trip.dlc", "saved/",
        "spare.dlc"}},
      {"kmardctl --config k.conf check s", {"saved/", "spare.dlc"}},
      // Without a configuration there is no working folder to list.
      {"kmardctl --config nosuch.conf start ", {}},
  });
}

TEST_F(ShellCompletion, RunningJobsFromTheBus) {
  for (const char* command : {"stop", "fetch", "delete", "dataset-size", "full-interval"}) {
    Check({{(std::string("kmardctl ") + command + " ").c_str(), {"nightly", "trip"}}});
  }
  Check({
      {"kmardctl stop t", {"trip"}},
      {"kmardctl --timeout 5s stop n", {"nightly"}},
      {"kmardctl fetch trip my", {"my\\ notes\\;1.txt"}},
      {"kmardctl fetch trip ~/s", {"~/saved/", "~/spare.dlc"}},
      {"kmardctl fetch trip - ", {}},
  });
}

TEST_F(ShellCompletion, DatapoolsListsAndVariablesOfTheDataService) {
  Check({
      {"kmardctl add-var trip ", {"engine", "vehicle"}},
      {"kmardctl add-var trip vehicle ", {"dyn", "slow"}},
      {"kmardctl add-var trip vehicle dyn ", {"speed", "temp"}},
      {"kmardctl add-var trip vehicle dyn.dpl t", {"temp"}},
      {"kmardctl add-var trip --hysteresis 2 engine fast ", {"rpm"}},
      {"kmardctl add-var trip vehicle nosuch ", {}},
      {"kmardctl condition ", {"event", "master", "save"}},
      {"kmardctl condition master trip e", {"engine"}},
      {"kmardctl condition save trip vehicle slow ", {"odometer"}},
  });
}

TEST_F(ShellCompletion, OperatorsNeverReachTheShellRaw) {
  Check({
      {"kmardctl condition save trip vehicle dyn speed ", {"\\!=", "\\<=", "==", "\\>=", "eq", "ge", "le", "ne"}},
      // "<" typed raw is already a redirection: anything put after it would
      // make a longer one ("<<=" opened a here-document).
      {"kmardctl condition save trip vehicle dyn speed <", {}},
      {"kmardctl condition save trip vehicle dyn speed <=", {}},
      {"kmardctl condition save trip vehicle dyn speed \\<", {"\\<="}},
      {"kmardctl condition save trip vehicle dyn speed '>", {">="}},
      // "=" ends a word for the line editor: only what follows it is replaced.
      {"kmardctl condition save trip vehicle dyn speed =", {"="}},
      {"kmardctl condition save trip vehicle dyn speed l", {"le"}},
      {"kmardctl jobs > ", {}},
      {"kmardctl 2>/dev/null stop t", {"trip"}},
  });
}

TEST_F(ShellCompletion, CommandsOptionsAndTheirValues) {
  Check({
      {"kmardctl che", {"check", "check-config"}},
      {"kmardctl help sh", {"show"}},
      {"kmardctl --", {"--config", "--help", "--timeout", "--version"}},
      {"kmardctl --config ", {"k.conf", "my\\ notes\\;1.txt", "saved/", "spare.dlc"}},
      {"kmardctl fetch trip . --", {"--config", "--delete", "--force", "--help", "--renew", "--timeout"}},
      {"kmardctl check-config --", {"--config", "--help"}},
      {"kmardctl condition --con", {"--concat", "--config"}},
      {"kmardctl condition --conc", {"--concat"}},
      {"kmardctl condition save trip --concat ", {"AND", "OR", "XOR"}},
      {"kmardctl create x --format=q", {"qv7", "qv9"}},
      {"kmardctl create x --form ", {"1", "2", "3", "4", "5", "csv", "qv7", "qv9", "std", "z2e"}},
      {"kmardctl mechanism trip condition", {"condition", "condition-or-time"}},
      {"kmardctl check --base-path s", {"saved/"}},
      {"kmardctl nosuch ", {}},
  });
}

// Without a bus the completion offers what needs none and stays silent.
TEST_F(ShellCompletion, NoBusNoCandidatesNoMessages) {
  std::map<std::string, std::string> env{{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "nobus")}};
  for (const char* line : {"kmardctl stop ", "kmardctl add-var trip ", "kmardctl condition save trip vehicle dyn "}) {
    EXPECT_EQ("", Lines(Complete(line, env))) << line;
  }
  EXPECT_EQ(Lines({"trip"}), Lines(Complete("kmardctl --config k.conf start t", env)));
}

}  // namespace
}  // namespace kmard::test
