// kmardctl, the command-line client: a whole job driven through it alone, the
// arguments it refuses before anything goes on the bus, and its offline job
// file check measured against real starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/kmard_process.h"
#include "support/kmardctl_run.h"
#include "support/standins.h"
#include "testutil/text_edit.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;

// Two pools this time: vehicle/dyn as in the status tests, and cabin/climate with fan. These serve
// a second job and a list that is named under the wrong pool.
const char* const kDatapools =
    "pool vehicle\n"
    "list dyn\n"
    "var speed UINT32 4 0 km/h ramp:10:1 vehicle speed\n"
    "var temp FLOAT32 4 4 degC const:21.5 cabin temperature\n"
    "pool cabin\n"
    "list climate\n"
    "var fan SINT8 1 0 - const:2 fan level\n";

using Outcome = CtlOutcome;

class Kmardctl : public testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir_ / "datapools.txt", kDatapools);
    data_ = std::make_unique<DataServiceStandIn>(bus_, dir_ / "datapools.txt", dir_ / "pools");
    ASSERT_TRUE(data_->WaitReady());
    kmard_ = std::make_unique<KmardProcess>(bus_, dir_);
    ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
  }

  // Unlike the status tests, no --config is added here. ExpectRefusal and a few single calls add
  // it themselves.
  Outcome Ctl(const std::vector<std::string>& args) { return RunKmardctl(bus_.env(), args); }
  // Runs kmardctl and expects the exit status and the whole standard output.
  void Expect(const std::vector<std::string>& args, int status, const std::string& out) {
    // Standard error is not compared, only shown when the status or output differs.
    const Outcome run = Ctl(args);
    EXPECT_EQ(status, run.status) << Joined(args) << "\n" << run.err;
    EXPECT_EQ(out, run.out) << Joined(args);
  }
  // Runs kmardctl and expects an error answer: nothing on standard output, and
  // on standard error the sentence with the daemon's text after it.
  void ExpectRefusal(std::vector<std::string> args, const std::string& sentence, const std::string& daemonText) {
    // The daemon's configuration goes first, as in the status fixture's Ctl.
    args.insert(args.begin(), {"--config", kmard_->configPath()});
    const Outcome run = Ctl(args);
    EXPECT_EQ(1, run.status) << Joined(args);
    EXPECT_EQ("", run.out) << Joined(args);
    // Two blanks separate the sentence from the daemon's own text in parentheses, and the whole
    // error is one line.
    EXPECT_EQ("kmardctl: " + sentence + "  (daemon: " + daemonText + ")\n", run.err) << Joined(args);
  }
  std::string ListFile(const std::string& pool, const std::string& list) const {
    return dir_ / ("pools/" + pool + "/" + list + ".dpl");
  }
  std::string Dlc(const std::string& job) const { return dir_ / ("dlc/" + job + ".dlc"); }
  std::string Dlf(const std::string& job) const { return dir_ / ("dlf/" + job + ".dlf"); }
  bool DlcHas(const std::string& job, const std::string& line) const {
    // Wrapping the line in breaks matches whole lines only, so LFFORMAT=3 would not match
    // LFFORMAT=30. A line at the very start of the file has no break before it and is not found.
    return ReadText(Dlc(job)).find("\n" + line + "\n") != std::string::npos;
  }

  PrivateBus bus_;
  TempDir dir_;
  std::unique_ptr<DataServiceStandIn> data_;
  std::unique_ptr<KmardProcess> kmard_;
};

TEST_F(Kmardctl, DrivesAWholeJob) {
  // ping only checks that the daemon's bus name is taken. --hello prints the daemon's identifying
  // strings.
  Expect({"ping"}, 0, "kyr.vel.kmard is on the bus\n");
  Expect({"ping", "--hello"}, 0,
         "HELLO \"kmard\" \"v2_03r4\" \"unknown\" \"system daemon providing datalogger functionality\"\n");

  // Each option lands in the job file: csv as LFFORMAT=3, 1M as MEMSIZE=1048576 (1024 * 1024), the
  // comment with its blank, and 20ms as BASIC_SAMPLE_TIME=20.
  Expect({"create", "trip", "--format", "csv", "--max-size", "1M", "--timestamp", "--comment", "two words", "--sample",
          "20ms"},
         0, "OK\n");
  for (const char* line :
       {"LFFORMAT=3", "MEMSIZE=1048576", "TIMESTAMP=1", "COMMENT=two words", "BASIC_SAMPLE_TIME=20"}) {
    EXPECT_TRUE(DlcHas("trip", line)) << line;
  }
  // Creating trip again is refused even with other settings. The --option=value form is accepted
  // as well.
  ExpectRefusal({"create", "trip", "--format=5", "--max-size=900", "--sample=1s"},
                "job 'trip' exists already: choose another name, or remove it first (kmardctl remove trip)",
                "ERROR: gs32_logger_create_job: Error data logger configuration already exist");

  Expect({"add-var", "trip", "vehicle", "dyn", "speed"}, 0, "OK\n");
  // dyn.dpl names the same list as dyn.
  Expect({"add-var", "trip", "vehicle", "dyn.dpl", "temp", "--hysteresis", "1"}, 0, "OK\n");
  ExpectRefusal({"add-var", "trip", "vehicle", "dyn", "nope"},
                "no variable 'nope' in list vehicle/dyn: its variables are in " + ListFile("vehicle", "dyn"),
                "ERROR: gs32_logger_add_var_to_job: Received values are corrupted");
  // 0.1s is written as TRIGGERTIME=100.
  Expect({"trigger", "trip", "0.1s"}, 0, "OK\n");
  Expect({"mechanism", "trip", "condition-or-time"}, 0, "OK\n");
  Expect({"condition", "save", "trip", "vehicle", "dyn", "speed", "ge", "-5", "--hysteresis", "2", "--concat", "or"}, 0,
         "OK\n");
  Expect({"condition", "master", "trip", "vehicle", "dyn", "speed", ">=", "0"}, 0, "OK\n");
  // Two logged variables give NUMCONDITIONS=2, and temp's --hysteresis 1 gives SAVEHYSTERESIS=1.
  // condition-or-time gives LOG_MECHANISM=3. The save condition keeps its operator, threshold -5,
  // hysteresis 2 and OR. The master condition is counted on its own.
  for (const char* line :
       {"NUMCONDITIONS=2", "SAVEHYSTERESIS=1", "TRIGGERTIME=100", "LOG_MECHANISM=3", "LOGIC=>=", "HYSTERESIS=2",
        "THRESHOLD=-5", "CONCATENATION=OR", "NUMSAVECONDITIONS=1", "NUMMASTERSAVECONDITIONS=1"}) {
    EXPECT_TRUE(DlcHas("trip", line)) << line << "\n" << ReadText(Dlc("trip"));
  }
  // check accepts the file the commands above wrote.
  Expect({"check", Dlc("trip")}, 0, Dlc("trip") + ": the job would start\n");

  Expect({"start", "trip"}, 0, "OK\n");
  // A second start is refused while the first one runs.
  ExpectRefusal({"start", "trip"}, "job 'trip' is running already (or marked as running: kmardctl stop trip resets it)",
                "ERROR: ms32_StartDataLogger: Logger already initialized");
  // jobs lists running jobs only, so the created but unstarted ones are absent.
  Expect({"jobs"}, 0, "trip\n");
  // A second job for a list of two, sorted by name.
  Expect({"create", "alpha", "--format", "csv", "--max-size", "1M", "--sample", "100ms"}, 0, "OK\n");
  Expect({"add-var", "alpha", "cabin", "climate", "fan"}, 0, "OK\n");
  Expect({"trigger", "alpha", "1s"}, 0, "OK\n");
  Expect({"start", "alpha"}, 0, "OK\n");
  Expect({"jobs"}, 0, "alpha\ntrip\n");
  // Each running job has its own bus name: the daemon's name, an underscore and the job name.
  Expect({"jobs", "--json"}, 0,
         "[{\"job\":\"alpha\",\"bus_name\":\"kyr.vel.kmard_alpha\"},"
         "{\"job\":\"trip\",\"bus_name\":\"kyr.vel.kmard_trip\"}]\n");
  Expect({"stop", "alpha"}, 0, "OK\n");
  // stop answers before alpha leaves the list, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return Ctl({"jobs"}).out == "trip\n"; }));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Dlf("trip")) && fs::file_size(Dlf("trip")) > 0; }));

  const Outcome size = Ctl({"dataset-size", "trip"});
  EXPECT_EQ(0, size.status) << size.err;
  // The answer is OK; followed by a value that varies, so only the prefix is checked.
  EXPECT_EQ(0u, size.out.rfind("OK;", 0)) << size.out;
  Expect({"full-interval", "trip", "10k"}, 0, "OK\n");
  // Refused before the call: the job would fall back to its configured interval.
  Expect({"full-interval", "trip", "10239"}, 64, "");
  // off is accepted as an interval.
  Expect({"full-interval", "trip", "off"}, 0, "OK\n");

  fs::create_directories(dir_ / "out");
  // Given a folder, fetch names the copy after the job with .dlf. --delete removes the hand-over
  // once it is copied.
  const Outcome fetch = Ctl({"fetch", "trip", dir_ / "out", "--delete"});
  EXPECT_EQ(0, fetch.status) << fetch.err;
  std::istringstream lines(fetch.out);
  std::string copied, deleted;
  std::getline(lines, copied);
  std::getline(lines, deleted);
  EXPECT_EQ(0u, copied.rfind("fetched " + (dir_ / "out/trip.dlf") + " (", 0)) << copied;
  EXPECT_EQ("deleted the job's fetched file " + Dlf("trip") + "_tmp", deleted);
  EXPECT_FALSE(fs::exists(Dlf("trip") + "_tmp"));
  const std::string fetched = ReadText(dir_ / "out/trip.dlf");
  // The copy starts with the csv column header, so it holds a whole log file, header included.
  EXPECT_EQ(0u, fetched.rfind("Timestamp;vehicle > dyn > speed [km/h];", 0)) << "a whole log file:\n" << fetched;
  // The byte count printed is the size of the copy.
  EXPECT_NE(std::string::npos, copied.find("(" + std::to_string(fetched.size()) + " bytes)"));

  Expect({"delete", "trip", "--current"}, 0, "OK\n");
  Expect({"stop", "trip"}, 0, "OK\n");
  // jobs becomes empty only some time after stop answers, as with alpha.
  EXPECT_TRUE(WaitFor([&] { return Ctl({"jobs"}).out.empty(); }));
  Expect({"jobs", "--json"}, 0, "[]\n");
  ExpectRefusal({"stop", "trip"}, "job 'trip' is not running (no job is; kmardctl jobs lists the running ones)",
                "ERROR: ms32_StopDataLogger: No Data logger currently running");
  // A job that is not running: an error in words, not a failure of the bus.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"dataset-size", "trip"}, {"full-interval", "trip", "off"}, {"delete", "trip"}}) {
    const Outcome gone = Ctl(args);
    EXPECT_EQ(1, gone.status) << Joined(args);
    EXPECT_EQ("", gone.out) << Joined(args);
    EXPECT_EQ("kmardctl " + args[0] +
                  ": job trip is not running (kyr.vel.kmard_trip is not on the bus; kmardctl jobs lists the running "
                  "jobs)\n",
              gone.err);
  }
  // show reads the working folder and points to list.
  const Outcome nosuch = Ctl({"show", "nosuch"});
  EXPECT_EQ(1, nosuch.status);
  EXPECT_EQ("kmardctl show: no job nosuch in the working folder " + (dir_ / "dlc") + " (kmardctl list shows its jobs)\n",
            nosuch.err);
}

TEST(KmardctlArguments, RefusesWhatItCannotTypeBeforeTheBus) {
  // No bus at this address: a command that got as far as the bus ends with 2.
  const std::map<std::string, std::string> noBus{{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  // Valid commands reach the bus, which is missing here, and end with 2.
  EXPECT_EQ(2, RunKmardctl(noBus, {"create", "j", "--format", "3", "--max-size", "64k", "--sample", "2s"}).status);
  EXPECT_EQ(2, RunKmardctl(noBus, {"ping"}).status);

  // Among the cases are a sample time that is no time, an unknown format, a negative or 4G size, a
  // missing --max-size, and a trigger of 1.0005s. Others are mechanism and format numbers out of
  // range, an unknown condition kind or operator, uppercase NAND, a negative hysteresis,
  // thresholds of 2^32, one below -2^31 and 1.5, arguments extra or missing, and text that is not
  // UTF-8.
  const std::vector<std::vector<std::string>> refused = {
      {"create", "j", "--format", "csv", "--max-size", "1M", "--sample", "fast"},
      {"create", "j", "--format", "xml", "--max-size", "1M", "--sample", "1s"},
      {"create", "j", "--format", "csv", "--max-size=-1", "--sample", "1s"},
      {"create", "j", "--format", "csv", "--max-size", "4G", "--sample", "1s"},
      {"create", "j", "--format", "csv", "--sample", "1s"},
      {"trigger", "j", "1.0005s"},
      {"trigger", "j", "-100"},
      {"mechanism", "j", "256"},
      {"mechanism", "j", "5"},
      {"mechanism", "j", "0"},
      {"create", "j", "--format", "6", "--max-size", "1M", "--sample", "1s"},
      {"create", "j", "--format", "0", "--max-size", "1M", "--sample", "1s"},
      {"condition", "event", "j", "p", "l", "v", "gt", "1"},
      {"condition", "save", "j", "p", "l", "v", "=>", "1"},
      {"condition", "save", "j", "p", "l", "v", "ge", "1", "--concat", "NAND"},
      {"add-var", "j", "p", "l", "v", "--hysteresis", "-1"},
      {"condition", "save", "j", "p", "l", "v", "ge", "4294967296"},
      {"condition", "save", "j", "p", "l", "v", "ge", "-2147483649"},
      {"condition", "save", "j", "p", "l", "v", "ge", "1.5"},
      {"condition", "always", "j", "p", "l", "v", "ge", "1"},
      {"full-interval", "j", "12x"},
      {"fetch", "two words", "/tmp"},
      {"start"},
      {"start", "j", "--force"},
      {"frobnicate"},
      // Text that is not UTF-8 cannot go into a bus message.
      {"create", "j\xff", "--format", "csv", "--max-size", "1M", "--sample", "1s"},
      {"add-var", "j", "p", "l", "caf\xc3"},
      {"start", "j", "\xe9"},
  };
  // Exit 64 with no mention of the system bus shows that the refusal came before any connection
  // was tried.
  for (const auto& args : refused) {
    const Outcome run = RunKmardctl(noBus, args);
    EXPECT_EQ(64, run.status) << Joined(args);
    EXPECT_EQ(std::string::npos, run.err.find("no system bus")) << Joined(args);
  }
  // Help for a single command needs no bus either.
  const Outcome help = RunKmardctl(noBus, {"condition", "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.out.rfind("usage: kmardctl condition save|event|master JOB", 0)) << help.out;
}

TEST_F(Kmardctl, CreateAndTriggerWarnOfAJobThatCanNeverStartOrLogsNothing) {
  struct {
    std::string job;
    std::string size;
    std::string warning;  // empty: none
  } cases[] = {
      {"a+b", "1M",
       "kmardctl create: warning: job a+b can never start: the job cannot take the bus name kyr.vel.kmard_a+b\n"},
      {"trip.2.dlc", "1M",
       "kmardctl create: warning: job trip.2 can never start: the job cannot take the bus name "
       "kyr.vel.kmard_trip.2\n"},
      {"my-job", "1M", ""},
      {"trip.v2", "1M", ""},
      {"nothing", "0", "kmardctl create: warning: job nothing will log nothing: no dataset fits --max-size 0\n"},
  };
  // A job that can start at all is told what it still needs.
  auto missing = [](const std::string& job) {
    return "kmardctl create: job " + job + " logs by time and has no trigger time yet; it can start once it has one "
           "(kmardctl trigger " + job + " TIME) and a variable (kmardctl add-var)\n";
  };
  for (const auto& c : cases) {
    const Outcome run = Ctl({"create", c.job, "--format", "csv", "--max-size", c.size, "--sample", "1s"});
    // The daemon's answer stays what it was.
    EXPECT_EQ(0, run.status) << c.job;
    EXPECT_EQ("OK\n", run.out) << c.job;
    // A job that can start also gets the note of what it still needs, so "nothing" gets both
    // lines. Only the never-start warnings come without the note.
    EXPECT_EQ(c.warning + (c.warning.find("never start") != std::string::npos ? "" : missing(c.job)), run.err) << c.job;
  }
  // The trigger time against the job's sample time (1 s), read from its job file.
  const struct {
    std::string time;
    std::string warning;
  } triggers[] = {
      {"100ms",
       "kmardctl trigger: warning: 100 ms is below the sample time of job my-job (1000 ms): datasets come every "
       "1000 ms at most\n"},
      {"1s", ""},
      {"2s", ""},
  };
  for (const auto& t : triggers) {
    // my-job was created with --sample 1s. A trigger of 100ms is below it and warns, 1s and 2s do
    // not, and the daemon answers OK each time.
    const Outcome run = Ctl({"--config", kmard_->configPath(), "trigger", "my-job", t.time});
    EXPECT_EQ(0, run.status) << t.time;
    EXPECT_EQ("OK\n", run.out) << t.time;
    EXPECT_EQ(t.warning, run.err) << t.time;
  }
}

// A job file as the configuration methods write it: speed logged, one save
// condition on it, log mechanism 3.
std::string GoodJobFile() {
  // This file passes check and starts. Each case below changes it in one or two places through
  // Broken or a single replace.
  return "[JOBOPTIONS]\nACTIVE=0\nLFJNAME=job\nLFFORMAT=3\nMEMSIZE=100000\nBASIC_SAMPLE_TIME=50\nTIMESTAMP=1\n"
         "[FILEHEADER]\nCOMMENT=check\n[SAMPLECONDITIONS]\nNUMCONDITIONS=1\n"
         "[SAMPLECONDITION1]\nNAME=speed\nDATAPOOL=vehicle\nLIST=dyn\nSAVEHYSTERESIS=0\n"
         "[MASTERSAVECONDITIONS]\nNUMMASTERSAVECONDITIONS=0\n[SAVECONDITIONS]\nLOG_MECHANISM=3\n"
         "TRIGGERTIME=200\nNUMSAVECONDITIONS=1\n[SAVECONDITION1]\nVARIABLENAME=speed\nDATAPOOL=vehicle\n"
         "LIST=dyn\nLOGIC=>=\nHYSTERESIS=0\nTHRESHOLD=50\nCONCATENATION=AND\n";
}

// The good file with every occurrence of from replaced by to.
std::string Broken(const std::string& from, const std::string& to) { return ReplacedAll(GoodJobFile(), from, to); }

// 1-based number of the first line that holds text, in file.
int LineOf(const std::string& file, const std::string& text) {
  // In "a\nb\nc", LineOf(file, "c") counts two line breaks before "c" and gives 3. If the text is
  // absent, find gives npos and the breaks of the whole file are counted.
  const std::string before = file.substr(0, file.find(text));
  return 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
}

// problems are the lines printed after the file's path. startAnswer is the daemon's answer to a
// real start. warnings says how many of the problems do not count against starting.
struct CheckCase {
  const char* job;
  std::string text;
  std::vector<std::string> problems;  // each line of the output after the file name
  std::string startAnswer;
  size_t warnings = 0;  // of the problems, those that do not keep the job from starting
};

TEST_F(Kmardctl, CheckGivesTheVerdictOfARealStart) {
  // The daemon's answers for a job file it cannot load and for a bad job name, shared by several
  // cases.
  const std::string unreadable = "ERROR: ms32_StartDataLogger: can't read out dlc configs";
  const std::string invalidName = "ERROR: ms32_StartDataLogger: Error logger job name invalid";
  // The sample block's variable and the save condition's operator.
  std::string manyProblems = Broken("LOGIC=>=", "LOGIC=>");
  // "NAME=speed" is ten characters. Its first occurrence is the sample block's line, before
  // VARIABLENAME=speed, so only the logged variable is misspelt.
  manyProblems.replace(manyProblems.find("NAME=speed"), 10, "NAME=sped");
  // Broken replaces every occurrence, so otherlist changes both LIST=dyn lines and expects two
  // problems. The second is located by text that starts with the line break before it, hence the +
  // 1.
  const std::vector<CheckCase> cases = {
      {"good", GoodJobFile(), {}, "OK"},
      {"nocount", Broken("NUMCONDITIONS=1\n", ""), {": NUMCONDITIONS is missing"}, unreadable},
      {"operator",
       Broken("LOGIC=>=", "LOGIC=>"),
       {":" + std::to_string(LineOf(GoodJobFile(), "LOGIC")) + ": LOGIC=>: not a comparison (!=, ==, <=, >=)"},
       unreadable},
      {"variable",
       Broken("VARIABLENAME=speed", "VARIABLENAME=speeed"),
       {":" + std::to_string(LineOf(GoodJobFile(), "VARIABLENAME")) +
        ": VARIABLENAME=speeed: list vehicle/dyn has no variable of this name"},
       unreadable},
      {"otherlist",
       Broken("LIST=dyn", "LIST=climate"),
       {":" + std::to_string(LineOf(GoodJobFile(), "LIST=dyn")) +
            ": LIST=climate: datapool vehicle has no list of this name (it is a list of datapool cabin)",
        ":" + std::to_string(LineOf(GoodJobFile(), "\nLIST=dyn\nLOGIC") + 1) +
            ": LIST=climate: datapool vehicle has no list of this name (it is a list of datapool cabin)"},
       unreadable},
      {"many",
       manyProblems,
       {":" + std::to_string(LineOf(GoodJobFile(), "NAME=speed")) +
            ": NAME=sped: list vehicle/dyn has no variable "
            "of this name",
        ":" + std::to_string(LineOf(GoodJobFile(), "LOGIC")) + ": LOGIC=>: not a comparison (!=, ==, <=, >=)"},
       unreadable},
      {"notrigger",
       Broken("TRIGGERTIME=200", "TRIGGERTIME=0"),
       {":" + std::to_string(LineOf(GoodJobFile(), "TRIGGERTIME")) +
        ": TRIGGERTIME=0: log mechanism 3 needs a trigger time"},
       unreadable},
      // The job process takes its bus name and object path from LFJNAME.
      {"a+b",
       Broken("LFJNAME=job", "LFJNAME=a+b"),
       {":3: LFJNAME=a+b: the job cannot take the bus name kyr.vel.kmard_a+b"},
       invalidName},
      {"my-job", Broken("LFJNAME=job", "LFJNAME=my-job"), {}, "OK"},  // its object path is escaped
      {"trip.v2", Broken("LFJNAME=job", "LFJNAME=trip.v2"), {}, "OK"},
      {"noname", Broken("LFJNAME=job", "LFJNAME="), {":3: LFJNAME=: the job has no name"}, invalidName},
      {"active",
       Broken("ACTIVE=0", "ACTIVE=1"),
       {":2: ACTIVE=1: the job is marked as running; stopping it resets the mark"},
       "ERROR: ms32_StartDataLogger: Logger already initialized"},
      // Settings with which the job starts but logs nothing, or less than asked for.
      {"nosize",
       Broken("MEMSIZE=100000", "MEMSIZE=0"),
       {":" + std::to_string(LineOf(GoodJobFile(), "MEMSIZE")) +
        ": warning: MEMSIZE=0: the job logs nothing: no dataset fits a log file limit of 0 bytes"},
       "OK",
       1},
      {"fasttrigger",
       Broken("TRIGGERTIME=200", "TRIGGERTIME=20"),
       {":" + std::to_string(LineOf(GoodJobFile(), "TRIGGERTIME")) +
        ": warning: TRIGGERTIME=20: below the basic sample time of 50 ms: datasets come every 50 ms at most"},
       "OK",
       1},
  };
  // The folder is created before any job file is written into it.
  fs::create_directories(dir_ / "dlc");
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.job);
    WriteText(Dlc(c.job), c.text);
    const Outcome check = Ctl({"check", Dlc(c.job), "--base-path", dir_ / "pools"});
    std::string expected;
    for (const std::string& problem : c.problems) expected += Dlc(c.job) + problem + "\n";
    // Warnings are printed but do not count in the verdict. nosize has one problem and one
    // warning, so "the job would start". otherlist has two and ends with "would not start (2
    // problems)".
    const size_t count = c.problems.size() - c.warnings;
    if (count == 0) {
      expected += Dlc(c.job) + ": the job would start\n";
    } else {
      expected += Dlc(c.job) + ": the job would not start (" + std::to_string(count) + " problem" +
                  (count == 1 ? "" : "s") + ")\n";
    }
    EXPECT_EQ(count == 0 ? 0 : 1, check.status) << check.err;
    EXPECT_EQ(expected, check.out);

    // The daemon then really starts the same file, and its answer must agree with check's verdict.
    const Outcome start = Ctl({"start", c.job});
    if (c.startAnswer == "OK") {
      EXPECT_EQ("OK\n", start.out);
    } else {
      EXPECT_NE(std::string::npos, start.err.find("  (daemon: " + c.startAnswer + ")\n")) << start.err;
    }
    EXPECT_EQ(check.status, start.status) << "check and start disagree";
    // A started job is stopped, so no job of an earlier case is left running.
    if (start.status == 0) Expect({"stop", c.job}, 0, "OK\n");
  }
}

// fetch hands over no old data silently, writes to standard output, copies a
// stopped job's file from the log folder, and names its copies without "//".
TEST_F(Kmardctl, FetchSaysWhatItCopied) {
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"create", "trip", "--format", "csv", "--max-size", "1M", "--sample", "20ms"},
           {"add-var", "trip", "vehicle", "dyn", "speed"},
           {"trigger", "trip", "20ms"},
           {"start", "trip"}}) {
    ASSERT_EQ(0, Ctl(step).status) << Joined(step);
  }
  const std::string out = dir_ / "out";
  fs::create_directories(out);
  // The job hands its log over as trip.dlf_tmp in the log folder. Whether that file remains after
  // a step shows whether the hand-over was kept.
  const std::string waiting = Dlf("trip") + "_tmp";
  auto logged = [&] { return fs::exists(Dlf("trip")) && fs::file_size(Dlf("trip")) > 100; };
  const std::string warning = "kmardctl fetch: warning: an earlier hand-over of job trip was still waiting (" +
                              waiting + "): this copy holds that older data";
  // A fetch without --delete keeps the hand-over, so the second fetch copies the same older data
  // and warns. --renew --force moves that older data to trip.dlf.earlier and puts fresh data in
  // trip.dlf. "-" with --delete writes the waiting hand-over to standard output and removes it.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> outLines;  // each begins so ("" for none)
    std::string errPart;                // "" for no standard error at all
    bool waitingAfter;                  // the hand-over is still there
  } steps[] = {
      {{"fetch", "trip", out + "/"}, {"fetched " + out + "/trip.dlf ("}, "", true},
      {{"fetch", "trip", out + "/again.dlf"}, {"fetched " + out + "/again.dlf ("}, warning, true},
      {{"fetch", "trip", out, "--renew", "--force"},
       {"fetched " + out + "/trip.dlf.earlier (", "fetched " + out + "/trip.dlf ("},
       "",
       true},
      {{"fetch", "trip", "-", "--delete"},
       {},
       "kmardctl fetch: wrote the earlier hand-over " + waiting + " to standard output (",
       false},
  };
  for (const auto& step : steps) {
    // Each step waits until the log has more than 100 bytes, so there is data to hand over.
    ASSERT_TRUE(WaitFor(logged));
    // The hand-over as it was before the step, compared later with what "-" writes.
    const std::string before = fs::exists(waiting) ? ReadText(waiting) : "";
    const Outcome run = Ctl(step.args);
    EXPECT_EQ(0, run.status) << Joined(step.args) << "\n" << run.err;
    if (step.errPart.empty()) {
      EXPECT_EQ("", run.err) << Joined(step.args);
    } else {
      EXPECT_NE(std::string::npos, run.err.find(step.errPart)) << Joined(step.args) << "\n" << run.err;
    }
    EXPECT_EQ(step.waitingAfter, fs::exists(waiting)) << Joined(step.args);
    // Writing to "-" prints no fetched lines, so its output is the file itself.
    if (step.args[2] == "-") {
      EXPECT_EQ(before, run.out) << "the waiting hand-over, whole, on standard output";
      continue;
    }
    std::istringstream lines(run.out);
    for (const std::string& start : step.outLines) {
      std::string line;
      std::getline(lines, line);
      EXPECT_EQ(0u, line.rfind(start, 0)) << line;
    }
  }
  // --renew: the earlier hand-over went to .earlier, the data logged since to the file.
  EXPECT_EQ(ReadText(out + "/again.dlf"), ReadText(out + "/trip.dlf.earlier"));
  EXPECT_NE(ReadText(out + "/trip.dlf.earlier"), ReadText(out + "/trip.dlf"));

  // A stopped job's log file, from the log folder; nothing is removed.
  ASSERT_TRUE(WaitFor(logged));
  Expect({"stop", "trip"}, 0, "OK\n");
  // A stopped job has no bus name, so its file is copied from the log folder the configuration
  // names.
  const Outcome stopped = Ctl({"--config", kmard_->configPath(), "fetch", "trip", out + "/stopped.dlf"});
  EXPECT_EQ(0, stopped.status) << stopped.err;
  EXPECT_NE(std::string::npos, stopped.err.find("job trip is not running: its log file is copied from "))
      << stopped.err;
  EXPECT_EQ(ReadText(Dlf("trip")), ReadText(out + "/stopped.dlf"));
  // --delete on a stopped job's file is refused with 1, and the log file stays.
  const Outcome deleteStopped =
      Ctl({"--config", kmard_->configPath(), "fetch", "trip", out + "/stopped2.dlf", "--delete"});
  EXPECT_EQ(1, deleteStopped.status);
  EXPECT_TRUE(fs::exists(Dlf("trip")));
}

// The README's daily fetch, run twice: the second run finds the first copy and
// refuses before the job hands anything over, so neither the copy nor the job's
// data is lost; --force replaces it.
TEST_F(Kmardctl, FetchNeverReplacesAFileUnasked) {
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"create", "trip", "--format", "qv9", "--max-size", "1M", "--timestamp", "--sample", "20ms"},
           {"add-var", "trip", "vehicle", "dyn", "speed"},
           {"trigger", "trip", "20ms"},
           {"start", "trip"}}) {
    ASSERT_EQ(0, Ctl(step).status) << Joined(step);
  }
  const std::string out = dir_ / "out";
  fs::create_directories(out);
  const std::string copy = out + "/trip.dlf";
  auto logged = [&] { return fs::exists(Dlf("trip")) && fs::file_size(Dlf("trip")) > 100; };
  // The refusal names the copy also when the destination is the folder, with or without a slash,
  // because the job name gives the same file name.
  const std::string refused = "kmardctl fetch: " + copy +
                              " exists already: give another DEST, or --force to replace it; nothing was fetched\n";
  // The first fetch makes the copy. The next three find it and refuse, whatever their options.
  // --force replaces it.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;    // the whole standard error
    bool replaced;      // the copy at DEST is new
  } steps[] = {
      {{"fetch", "trip", copy, "--delete"}, 0, "", true},
      {{"fetch", "trip", copy, "--delete"}, 1, refused, false},
      {{"fetch", "trip", out, "--delete"}, 1, refused, false},
      {{"fetch", "trip", out + "/", "--renew"}, 1, refused, false},
      {{"fetch", "trip", copy, "--delete", "--force"}, 0, "", true},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(WaitFor(logged));
    const std::string before = fs::exists(copy) ? ReadText(copy) : "";
    // The log size before the step. A refused step must hand nothing over, so the file is at least
    // as large afterwards.
    const uintmax_t logSize = fs::file_size(Dlf("trip"));
    const Outcome run = Ctl(step.args);
    EXPECT_EQ(step.status, run.status) << Joined(step.args) << "\n" << run.err;
    EXPECT_EQ(step.err, run.err) << Joined(step.args);
    EXPECT_EQ(step.replaced, ReadText(copy) != before) << Joined(step.args);
    // Nothing was handed over, let alone deleted: the job's file goes on growing.
    if (!step.replaced) {
      EXPECT_LE(logSize, fs::file_size(Dlf("trip"))) << Joined(step.args);
    }
    // Neither a fetch with --delete nor a refusal leaves a hand-over behind. The --renew step is
    // refused before it makes one.
    EXPECT_FALSE(fs::exists(Dlf("trip") + "_tmp")) << Joined(step.args);
  }
  // No temporary copy is left in the folder.
  std::vector<std::string> names;
  // Only the copy is in the folder, with no temporary file beside it.
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
  EXPECT_EQ(std::vector<std::string>{"trip.dlf"}, names);
  // A qv9 log file begins with this header line.
  EXPECT_EQ(0u, ReadText(copy).find("\r\nLOGFILE_HEADER\r\n")) << "a whole log file";
}

struct RefusalCase {
  std::vector<std::string> args;
  std::string sentence;
  std::string daemonText;
};

// Each error answer of the daemon is told in words that name what is wrong and
// what to do; where one answer covers several causes, the datapool files tell
// which it was.
TEST_F(Kmardctl, TellsWhatARefusalMeansAndWhatToDo) {
  const std::string noVariable = "ERROR: gs32_logger_add_var_to_job: Received values are corrupted";
  const std::string noConditionVariable = "ERROR: gs32_logger_add_save_condition: Received values are corrupted";
  Expect({"create", "trip", "--format", "csv", "--max-size", "1M", "--sample", "20ms"}, 0, "OK\n");
  // Three jobs for the start cases: trip has a variable and a trigger, empty has a trigger but no
  // variable, and untimed has a variable but no trigger.
  Expect({"create", "empty", "--format", "csv", "--max-size", "1M", "--sample", "20ms"}, 0, "OK\n");
  Expect({"trigger", "empty", "1s"}, 0, "OK\n");
  Expect({"add-var", "trip", "vehicle", "dyn", "speed"}, 0, "OK\n");
  Expect({"trigger", "trip", "1s"}, 0, "OK\n");
  Expect({"create", "untimed", "--format", "csv", "--max-size", "1M", "--sample", "20ms"}, 0, "OK\n");
  Expect({"add-var", "untimed", "vehicle", "dyn", "speed"}, 0, "OK\n");
  const std::string pools = dir_ / "pools";
  // The first four cases share one daemon answer and are told apart by reading the datapool files
  // under pools. The two start cases share "can't read out dlc configs". untimed's line number is
  // taken from the job file the daemon wrote.
  const std::vector<RefusalCase> cases = {
      {{"add-var", "trip", "engine", "dyn", "speed"},
       "no datapool 'engine' in " + pools + " (datapools there: cabin, vehicle)",
       noVariable},
      {{"add-var", "trip", "vehicle", "fast.dpl", "speed"},
       "no list 'fast' in datapool vehicle (lists there: dyn)",
       noVariable},
      {{"add-var", "trip", "vehicle", "dyn", "nosuchvar"},
       "no variable 'nosuchvar' in list vehicle/dyn: its variables are in " + ListFile("vehicle", "dyn"),
       noVariable},
      {{"condition", "save", "trip", "cabin", "climate", "speed", "ge", "1"},
       "no variable 'speed' in list cabin/climate: its variables are in " + ListFile("cabin", "climate"),
       noConditionVariable},
      {{"start", "empty"},
       "job 'empty' has no variables to log: add one with kmardctl add-var empty DATAPOOL LIST VARIABLE",
       "ERROR: ms32_StartDataLogger: can't read out dlc configs"},
      {{"start", "untimed"},
       "the job file of 'untimed' cannot be loaded: " + Dlc("untimed") + ":" +
           std::to_string(LineOf(ReadText(Dlc("untimed")), "TRIGGERTIME")) +
           ": TRIGGERTIME=0: log mechanism 1 needs a trigger time (kmardctl check " + Dlc("untimed") +
           " tells every problem)",
       "ERROR: ms32_StartDataLogger: can't read out dlc configs"},
      {{"start", "nosuch"},
       "there is no job 'nosuch': create it first (kmardctl create nosuch ...; kmardctl list shows the jobs)",
       "ERROR: ms32_StartDataLogger: Error data logger configuration doesn't exist"},
      {{"trigger", "nosuch", "1s"},
       "there is no job 'nosuch': create it first (kmardctl create nosuch ...; kmardctl list shows the jobs)",
       "ERROR: gs32_logger_add_trigger_time: Error data logger configuration doesn't exist"},
      {{"create", "two words", "--format", "csv", "--max-size", "1M", "--sample", "1s"},
       "'two words' is no valid job name: it may not be empty or hold a blank, '/' or a line break",
       "ERROR: gs32_logger_create_job: Error logger job name invalid"},
  };
  for (const RefusalCase& c : cases) ExpectRefusal(c.args, c.sentence, c.daemonText);

  // Once trip runs, changing it is refused, and the daemon's text is passed on as it stands.
  Expect({"start", "trip"}, 0, "OK\n");
  ExpectRefusal({"add-var", "trip", "vehicle", "dyn", "temp"},
                "job 'trip' is running (or marked as running): stop it before changing it (kmardctl stop trip)",
                "ERROR: gs32_logger_add_var_to_job: Logger already initialized:1 ");
  Expect({"stop", "trip"}, 0, "OK\n");

  // Without the data service no variable can be looked up.
  ASSERT_EQ(0, data_->Stop());
  ExpectRefusal({"add-var", "trip", "vehicle", "dyn", "temp"},
                "the data service (kyr.vel.rumbad) gives no datapool base path, so no variable can be checked: is it "
                "running?",
                noVariable);
}

TEST_F(Kmardctl, ChecksByListFilesWhileTheDataServiceIsAway) {
  fs::create_directories(dir_ / "dlc");
  WriteText(Dlc("good"), GoodJobFile());
  WriteText(Dlc("bad"), Broken("NAME=speed", "NAME=sped"));
  // Asked, the data service names the base path.
  Expect({"check", Dlc("good")}, 0, Dlc("good") + ": the job would start\n");
  ASSERT_EQ(0, data_->Stop());
  ASSERT_TRUE(fs::exists(dir_ / "pools/vehicle/dyn.dpl"));

  const Outcome good = Ctl({"check", Dlc("good"), "--base-path", dir_ / "pools"});
  EXPECT_EQ(0, good.status);
  EXPECT_EQ(Dlc("good") + ": the job would start\n", good.out);
  // good passes from the list file alone, with a note that the list has no shared memory here.
  EXPECT_NE(std::string::npos, good.err.find("note: list vehicle/dyn has no shared memory here")) << good.err;
  const Outcome bad = Ctl({"check", Dlc("bad"), "--base-path", dir_ / "pools"});
  EXPECT_EQ(1, bad.status);
  // A misspelt variable is still found through the list file.
  EXPECT_NE(std::string::npos, bad.out.find(": NAME=sped: list vehicle/dyn has no variable of this name\n"));

  // Without --base-path and without the service, check ends with 2 after its timeout and tells to
  // give --base-path.
  const Outcome noService = Ctl({"check", Dlc("good"), "--timeout", "2s"});
  EXPECT_EQ(2, noService.status);
  EXPECT_NE(std::string::npos, noService.err.find("give --base-path")) << noService.err;
}

}  // namespace
}  // namespace kmard::test
