// kmardctl as an operator's window on the jobs: list, show and remove over the
// working folder of a real daemon, fetch that checks before it asks, the
// configuration check, and the conventions every command shares.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/kmard_process.h"
#include "support/kmardctl_run.h"
#include "support/standins.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const char* const kDatapools =
    "pool vehicle\n"
    "list dyn\n"
    "var speed UINT32 4 0 km/h ramp:10:1 vehicle speed\n"
    "var temp FLOAT32 4 4 degC const:21.5 cabin temperature\n";

// Substring test. An empty part is found in any text, so a check that expects no output at all
// also has to compare emptiness on its own.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text with every run of blanks as one, so that column widths do not matter.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A blank is dropped only when the text built so far already ends in one. A leading blank
    // survives, and tabs and line breaks are left alone, so "format   csv\n" becomes "format
    // csv\n" and "  x" becomes " x".
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  }
  return out;
}

class KmardctlStatus : public testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir_ / "datapools.txt", kDatapools);
    data_ = std::make_unique<DataServiceStandIn>(bus_, dir_ / "datapools.txt", dir_ / "pools");
    ASSERT_TRUE(data_->WaitReady());
    kmard_ = std::make_unique<KmardProcess>(bus_, dir_);
    ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
  }

  // kmardctl with the daemon's configuration named, as on a device with another one.
  CtlOutcome Ctl(std::vector<std::string> args) {
    // The configuration goes in front of the caller's arguments, so every call through Ctl names
    // the daemon's own file and not the default one.
    args.insert(args.begin(), {"--config", kmard_->configPath()});
    return RunKmardctl(bus_.env(), args);
  }
  void Ok(const std::vector<std::string>& args) {
    // A fatal assertion in a void helper returns only from the helper. A failure here therefore
    // ends Ok but not MakeJobs, which goes on with its later commands. The message carries the
    // arguments and both outputs.
    const CtlOutcome run = Ctl(args);
    ASSERT_EQ(0, run.status) << Joined(args) << "\n" << run.out << run.err;
  }
  // Paths of a job's file in the daemon's dlc folder and of its log file in the dlf folder; for
  // example, Dlf("trip") is dir_/dlf/trip.dlf.
  std::string Dlc(const std::string& job) const { return dir_ / ("dlc/" + job + ".dlc"); }
  std::string Dlf(const std::string& job) const { return dir_ / ("dlf/" + job + ".dlf"); }

  // trip: csv, 100 ms, two variables, two save conditions, time-and-condition
  // every 1.5 s, running. idle: qv9, created only.
  void MakeJobs() {
    // "64k" comes back from show as "size limit 64 KiB", which the listing test checks.
    Ok({"create", "trip", "--format", "csv", "--max-size", "64k", "--sample", "100ms", "--timestamp"});
    Ok({"add-var", "trip", "vehicle", "dyn", "speed"});
    Ok({"add-var", "trip", "vehicle", "dyn", "temp", "--hysteresis", "2"});
    // --concat or joins this condition to the next one, which show prints as "vehicle/dyn/speed >=
    // 50 OR vehicle/dyn/temp <= -5".
    Ok({"condition", "save", "trip", "vehicle", "dyn", "speed", "ge", "50", "--concat", "or"});
    Ok({"condition", "save", "trip", "vehicle", "dyn", "temp", "le", "-5", "--hysteresis", "1"});
    Ok({"mechanism", "trip", "time-and-condition"});
    // 1.5s is kept as 1500 ms: list --json reports it as trigger_ms 1500 and show as "1.5 s".
    Ok({"trigger", "trip", "1.5s"});
    Ok({"create", "idle", "--format", "qv9", "--max-size", "1M", "--sample", "2s"});
    Ok({"add-var", "idle", "vehicle", "dyn", "speed"});
    // Only trip is started, so idle stays inactive and without counters in every listing.
    Ok({"start", "trip"});
    // The tests start only once the running job has written something to its log file, so its
    // counters and log file are there to read.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Dlf("trip")) && fs::file_size(Dlf("trip")) > 0; }));
  }

  PrivateBus bus_;
  TempDir dir_;
  std::unique_ptr<DataServiceStandIn> data_;
  std::unique_ptr<KmardProcess> kmard_;
};

// The daemon runs with a configuration of its own (not /etc/kmard.conf): every
// command that needs its folders asks it, so none needs --config; and --config,
// like --timeout, goes before or after the command.
TEST_F(KmardctlStatus, AsksTheRunningDaemonWhereItWorks) {
  MakeJobs();
  // Runs without --config, so kmardctl has to learn the daemon's folders from the running daemon.
  auto bare = [&](const std::vector<std::string>& args) { return RunKmardctl(bus_.env(), args); };
  // Each case holds an exit status, a piece that must be in standard output and a piece that must
  // be in standard error. An empty piece means that stream must stay empty.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string outPart;  // "" for no output
    std::string errPart;  // "" for nothing on standard error
  } cases[] = {
      {{"list"}, 0, "trip", ""},
      {{"show", "trip"}, 0, "vehicle/dyn/speed", ""},
      {{"trigger", "idle", "1s"}, 0, "OK", "below the sample time of job idle (2000 ms)"},
      {{"list", "--config", "/nonexistent/kmard.conf"}, 0, "idle", ""},
      {{"show", "idle", "--timeout", "5s", "--config=" + kmard_->configPath()}, 0, "qv9", ""},
      {{"stop", "trip"}, 0, "OK", ""},
      // A stopped job's log file, found in the daemon's own log folder.
      {{"fetch", "trip", dir_ / "stopped.dlf"}, 0, "fetched " + (dir_ / "stopped.dlf"),
       "is not running: its log file is copied from " + Dlf("trip")},
      {{"fetch", "trip", dir_ / "again.dlf", "--config", kmard_->configPath()}, 0, "fetched", "is not running"},
      {{"fetch", "nosuch", dir_ / "x.dlf"}, 1, "", "job nosuch is not running, and " + Dlf("nosuch") + " holds no log file of it\n"},
  };
  // The cases run in order. stop trip comes before the fetches, so they copy from the log folder.
  // The trigger case warns on standard error and still exits with 0. list with a missing --config
  // still succeeds, because the running daemon is asked.
  for (const auto& c : cases) {
    const CtlOutcome run = bare(c.args);
    EXPECT_EQ(c.status, run.status) << Joined(c.args) << "\n" << run.err;
    // The emptiness comparisons are what give empty pieces their meaning, since Has with an empty
    // part is always true.
    EXPECT_EQ(c.outPart.empty(), run.out.empty()) << Joined(c.args) << "\n" << run.out;
    EXPECT_TRUE(Has(run.out, c.outPart)) << Joined(c.args) << "\n" << run.out;
    EXPECT_EQ(c.errPart.empty(), run.err.empty()) << Joined(c.args) << "\n" << run.err;
    EXPECT_TRUE(Has(run.err, c.errPart)) << Joined(c.args) << "\n" << run.err;
  }
  // The first fetch of the stopped job is a byte-for-byte copy of its log file.
  EXPECT_EQ(ReadText(Dlf("trip")), ReadText(dir_ / "stopped.dlf"));

  // Without a daemon the configuration named after the command is read.
  const std::string config = kmard_->configPath();
  // The configuration path was taken before this reset, because kmard_ is null afterwards. The
  // fetch then has no daemon to ask and reads the file named after the command.
  kmard_.reset();
  const CtlOutcome fetch = bare({"fetch", "trip", dir_ / "offline.dlf", "--config", config});
  EXPECT_EQ(0, fetch.status) << fetch.err;
  // trip was stopped by the cases above, so its log file is still there to copy.
  EXPECT_EQ(ReadText(Dlf("trip")), ReadText(dir_ / "offline.dlf"));
}

TEST_F(KmardctlStatus, ListShowAndRemoveTheJobsOfTheWorkingFolder) {
  MakeJobs();
  const CtlOutcome list = Ctl({"list"});
  ASSERT_EQ(0, list.status) << list.err;
  std::istringstream lines(list.out);
  std::string header, idle, trip;
  // The header comes first, then the jobs in name order, idle before trip.
  std::getline(lines, header);
  std::getline(lines, idle);
  std::getline(lines, trip);
  // rfind(x, 0) == 0 holds only when the text begins with x. The same prefix test is used
  // throughout.
  EXPECT_EQ(0u, header.rfind("JOB ", 0)) << list.out;
  for (const char* column :
       {"FORMAT", "ACTIVE", "RUNNING", "WRITTEN", "DROPPED", "ERRORS", "LOST", "BYTES", "LAST", "VARIABLES"}) {
    EXPECT_TRUE(Has(header, column)) << column;
  }
  // Inactive: settings from the file, no counters.
  EXPECT_EQ(0u, idle.rfind("idle ", 0)) << list.out;
  // The blanks around each value keep "no" or "qv9" from matching inside another word. idle is
  // inactive, and trip is active with its two variables joined by a comma.
  EXPECT_TRUE(Has(idle, " qv9 ") && Has(idle, " no ") && Has(idle, " speed")) << idle;
  EXPECT_TRUE(Has(trip, " csv ") && Has(trip, " yes ") && Has(trip, " speed,temp")) << trip;

  const CtlOutcome json = Ctl({"list", "--json"});
  ASSERT_EQ(0, json.status) << json.err;
  // The JSON array keeps the same order, with idle's object first.
  EXPECT_EQ(0u, json.out.rfind("[{\"job\":\"idle\"", 0)) << json.out;
  // Each piece must appear somewhere in the array. The mechanism, trigger_ms and temp's hysteresis
  // are trip's; the last piece is idle's.
  for (const char* part :
       {"\"format\":\"csv\"", "\"running\":true", "\"active\":true", "\"mechanism\":\"time-and-condition\"",
        "\"trigger_ms\":1500", "\"variable\":\"temp\",\"hysteresis\":2", "\"running\":false,\"format\":\"qv9\""}) {
    EXPECT_TRUE(Has(json.out, part)) << part << "\n" << json.out;
  }

  // A name with the .dlc ending names the same job.
  const CtlOutcome show = Ctl({"show", "trip.dlc"});
  ASSERT_EQ(0, show.status) << show.err;
  for (const char* part :
       {" format csv (3)\n", " size limit 64 KiB\n", " sample time 100 ms\n", " mechanism time-and-condition (2)\n",
        " trigger time 1.5 s\n", " vehicle/dyn/temp (hysteresis 2)\n",
        " save conditions vehicle/dyn/speed >= 50 OR vehicle/dyn/temp <= -5 (hysteresis 1)\n",
        " master save conditions none\n", " running yes\n"}) {
    // Each piece starts with a blank and ends with a line break. After squeezing, this matches an
    // indented line of show output whatever its column width, and only with the whole value.
    EXPECT_TRUE(Has(Squeezed(show.out), part)) << part << "\n" << show.out;
  }
  EXPECT_EQ(0u, Ctl({"show", "idle", "--json"}).out.rfind("{\"job\":\"idle\"", 0));
  const CtlOutcome missing = Ctl({"show", "nope"});
  EXPECT_EQ(1, missing.status);
  // A job that is not in the folder fails with 1, and the error names the working folder.
  EXPECT_TRUE(Has(missing.err, "no job nope in the working folder " + (dir_ / "dlc"))) << missing.err;

  // An active job keeps its file; an inactive one goes, and with it from the list.
  const CtlOutcome active = Ctl({"remove", "trip"});
  EXPECT_EQ(1, active.status);
  EXPECT_TRUE(Has(active.err, "is active")) << active.err;
  EXPECT_TRUE(fs::exists(Dlc("trip")));
  const CtlOutcome removed = Ctl({"remove", "idle"});
  EXPECT_EQ(0, removed.status) << removed.err;
  // Removing an inactive job deletes its job file and prints the path it removed.
  EXPECT_EQ("removed " + Dlc("idle") + "\n", removed.out);
  EXPECT_FALSE(fs::exists(Dlc("idle")));
  EXPECT_FALSE(Has(Ctl({"list"}).out, "idle"));
  // A name with a blank is refused with exit status 64.
  EXPECT_EQ(64, Ctl({"remove", "a b"}).status);

  // Once stopped, trip is no longer active and can be removed. The list then prints only its
  // no-jobs line, which names the folder.
  Ok({"stop", "trip"});
  Ok({"remove", "trip"});
  EXPECT_EQ("no jobs in " + (dir_ / "dlc") + "\n", Ctl({"list"}).out);
}

TEST_F(KmardctlStatus, RunningJobsReportTheirCounters) {
  MakeJobs();
  // More than 200 bytes of log gives the counters time to move past their start before they are
  // read.
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(Dlf("trip")) > 200; }));
  const CtlOutcome show = Ctl({"show", "trip"});
  ASSERT_EQ(0, show.status) << show.err;
  const std::string text = Squeezed(show.out);
  // "\n" + "counters:" + "\n" + " datasets written " is 1 + 9 + 1 + 18 = 29 characters. at + 29 is
  // therefore where the written count begins, and stoul reads it up to the next non-digit.
  const size_t at = text.find("\ncounters:\n datasets written ");
  ASSERT_NE(std::string::npos, at) << show.out;
  EXPECT_GT(std::stoul(text.substr(at + 29)), 0u) << show.out;
  // On a run with room to spare, the drop and error counters must stay zero.
  for (const char* part :
       {" dropped at size limit 0\n", " write errors 0\n", " lost to write errors 0\n", " sample period 100 ms\n"}) {
    EXPECT_TRUE(Has(text, part)) << part << "\n" << show.out;
  }
  // The missed count depends on machine load, so only its label is checked, directly after the
  // sample period line.
  EXPECT_TRUE(Has(text, " sample period 100 ms\n samples missed ")) << show.out;
  // The last dataset in ISO 8601 with the offset: 2026-12-12T23:17:49.318+01:00.
  EXPECT_TRUE(Has(text, " last dataset 20")) << show.out;

  const CtlOutcome json = Ctl({"list", "--json"});
  // list --json carries the same counters for each running job.
  EXPECT_TRUE(Has(json.out, "\"counters\":{\"written\":")) << json.out;
  EXPECT_TRUE(Has(json.out, "\"errors\":0,\"lost\":0,\"bytes\":")) << json.out;
  // Samples missed are counted (none on an idle machine; a busy one may miss some).
  EXPECT_TRUE(Has(json.out, "\"period_ms\":100,\"missed\":")) << json.out;
  // An empty error field closes trip's counters.
  EXPECT_TRUE(Has(json.out, ",\"error\":\"\"}")) << json.out;
  // A job that does not run has none.
  EXPECT_TRUE(Has(json.out, "\"complete\":true,\"counters\":null},{\"job\":\"trip\"")) << json.out;
}

// kmardctl status reads the daemon's properties: in words, and as JSON.
TEST_F(KmardctlStatus, StatusTellsHowTheDaemonRuns) {
  MakeJobs();
  const std::string refused = "ERROR: gs32_logger_add_var_to_job: Received values are corrupted";
  // The refused add-var leaves the daemon's error text among the last errors that status reports
  // below, in words and as JSON.
  EXPECT_EQ(1, Ctl({"add-var", "idle", "vehicle", "dyn", "nosuch"}).status);
  const std::string pid = std::to_string(kmard_->process().pid());
  const CtlOutcome text = Ctl({"status"});
  ASSERT_EQ(0, text.status) << text.out << text.err;
  const std::string squeezed = Squeezed(text.out);
  // After squeezing, these lines must appear: version and pid, the configuration path, the working
  // folder, both configured jobs in name order, one job running of at most 64, and the refused
  // add-var under last errors.
  for (const std::string& line :
       {"kmard v2_03r4, pid " + pid + "\n", " up "s, ", since "s, " configuration " + kmard_->configPath() + "\n",
        " working folder " + (dir_ / "dlc") + "\n", " jobs configured 2: idle, trip\n"s,
        " jobs running 1 of at most 64: trip\n"s, " watchdog not configured\n"s, " last errors\n "s,
        " " + refused + "\n"}) {
    EXPECT_TRUE(Has(squeezed, line)) << line << "\n" << text.out;
  }
  EXPECT_FALSE(Has(squeezed, "jobs ended")) << "shown only when a job ended by itself";
  const CtlOutcome json = Ctl({"status", "--json"});
  ASSERT_EQ(0, json.status) << json.err;
  // find == 0 means the JSON object begins with the version and then the pid, in this order.
  EXPECT_EQ(0u, json.out.find("{\"version\":\"v2_03r4\",\"pid\":" + pid + ",\"start_time_us\":")) << json.out;
  // jobs_ended is an empty array, because no job ended by itself.
  for (const std::string& field :
       {",\"config_file\":\"" + kmard_->configPath() + "\"", ",\"max_jobs\":64"s,
        ",\"jobs_configured\":[\"idle\",\"trip\"],\"jobs_running\":[\"trip\"],\"jobs_ended\":[]"s,
        ",\"watchdog\":\"not configured\",\"last_errors\":[{\"time_us\":"s, ",\"text\":\"" + refused + "\"}]}\n"}) {
    EXPECT_TRUE(Has(json.out, field)) << field << "\n" << json.out;
  }
}

// Without an answer kmardctl status says why on standard error, with exit status 2.
TEST(KmardctlStatusUnanswered, NoBusOrNoDaemonEndsWithStatusTwo) {
  PrivateBus bus;
  // The first case points the bus address at a missing socket. The second uses a private bus on
  // which no daemon was started.
  const struct {
    std::map<std::string, std::string> env;
    const char* err;
  } cases[] = {
      {{{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}}, "kmardctl: no system bus: "},
      {bus.env(), "kmardctl status: kyr.vel.kmard is not on the bus\n"},
  };
  for (const auto& c : cases) {
    for (const char* format : {"", "--json"}) {
      std::vector<std::string> args{"status"};
      // An empty format adds no argument, so each case runs once plain and once with --json.
      if (*format != '\0') args.push_back(format);
      const CtlOutcome run = RunKmardctl(c.env, args);
      EXPECT_EQ(2, run.status) << c.err;
      EXPECT_EQ("", run.out);
      // Only the start of standard error is fixed. In the no-bus case, text varying with the
      // failure follows it.
      EXPECT_EQ(0u, run.err.find(c.err)) << run.err;
    }
  }
}

TEST_F(KmardctlStatus, FetchChecksTheDestinationBeforeTheJobHandsItsFileOver) {
  MakeJobs();
  // A file in a folder that does not exist, and a missing folder given with a trailing slash.
  for (const std::string& dest : {std::string(dir_ / "no/such/folder/x.dlf"), std::string(dir_ / "nofolder/")}) {
    const CtlOutcome refused = Ctl({"fetch", "trip", dest});
    EXPECT_EQ(1, refused.status) << dest;
    EXPECT_TRUE(Has(refused.err, "nothing was fetched")) << refused.err;
  }
  // No hand-over file trip.dlf_tmp appeared, so both destinations were refused before the job was
  // asked for its file.
  EXPECT_FALSE(fs::exists(Dlf("trip") + "_tmp"));

  // --delete removes the hand-over once it is copied, as the exact output below states.
  const CtlOutcome fetched = Ctl({"fetch", "trip", dir_ / "copy.dlf", "--delete"});
  ASSERT_EQ(0, fetched.status) << fetched.err;
  // The byte count in the output must be the size of the copy that was written.
  const std::string size = std::to_string(fs::file_size(dir_ / "copy.dlf"));
  EXPECT_EQ("fetched " + (dir_ / "copy.dlf") + " (" + size + " bytes)\ndeleted the job's fetched file " + Dlf("trip") +
                "_tmp\n",
            fetched.out);
  EXPECT_FALSE(fs::exists(Dlf("trip") + "_tmp"));
}

// A named configuration file text, the exit status check-config must give, and the lines its
// output must hold.
struct ConfigCase {
  const char* name;
  std::string text;
  int status;
  std::vector<std::string> lines;  // parts of the output, each on a line of its own
};

// GoogleTest calls PrintTo to show a parameter, so failures name the case instead of dumping the
// struct's bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class CheckConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(CheckConfig, ShowsWhatTheDaemonUsesAndWarns) {
  TempDir dir;
  const std::string path = dir / "kmard.conf";
  WriteText(path, GetParam().text);
  // check-config reads the file at the given path; each run uses an empty environment map.
  const CtlOutcome run = RunKmardctl({}, {"check-config", path});
  EXPECT_EQ(GetParam().status, run.status) << run.out << run.err;
  for (const std::string& line : GetParam().lines) {
    // A line beginning with ':' is a warning that starts with the file's path. Only the test knows
    // that path, so it is put in front.
    const std::string shown = line[0] == ':' ? path + line : line;
    // Line breaks on both sides make each expected text match a whole output line. Both sides are
    // squeezed, so the spacing in the table need not match the output's.
    EXPECT_TRUE(Has("\n" + Squeezed(run.out), "\n" + Squeezed(shown) + "\n")) << shown << "\n" << run.out;
  }
}

// In "every warning", '#' and 254 dashes make 255 characters, so the next 255-character piece
// starts at DlfFolder=/evil. DlcFolderTmpOld=/a is read by its prefix with the value "ld=/a". The
// seven warnings give exit status 1. "clean" gives 0 and shows a default for each key without a
// line.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckConfig,
    testing::Values(
        ConfigCase{"clean",
                   "# kmard\n\nLog_File=/var/log/kmard.log\nSyncInterval=1000\nDlcFolderTmp=/run/kmard/dlc\n"
                   "DlcFolderStatic=/etc/kmard/dlc\nDlfFolder=/var/lib/kmard\n",
                   0,
                   {"Log_File             \"/var/log/kmard.log\"  from the file",
                    "SyncInterval         \"1000\"                from the file",
                    "FullDatasetInt       \"0\"                   default (no line)"}},
        ConfigCase{"every warning",
                   "Log_File=/l\nwatchdog_interval=10abc\nFullDatasetInt=-1\nSyncInterval=20\n"
                   "DlcFolderTmpOld=/a\nDlcFolderTmp=/b\nLogFile=/x\n#" +
                       std::string(254, '-') + "DlfFolder=/evil\nDlcFolderStatic=/my jobs\n",
                   1,
                   {"SyncInterval         \"500\"                 clamped from \"20\"",
                    "DlcFolderTmp         \"ld=/a\"               from the file",
                    "DlfFolder            \"/evil\"               from the file",
                    ": warning: watchdog_interval=10abc is not a number; the daemon uses 10",
                    ": warning: FullDatasetInt=-1 is not a number; the daemon uses 1048576",
                    ": warning: DlcFolderStatic \"/my jobs\" holds a blank; the daemon uses the default "
                    "\"/opt/vel/DLC/\"",
                    ":5: warning: read as DlcFolderTmp because the line begins with it ('=' does not follow the "
                    "key): value \"ld=/a\"",
                    ":6: warning: DlcFolderTmp is set again; the daemon keeps the first setting and ignores this one",
                    ":7: warning: unknown key \"LogFile\"; the daemon ignores this line",
                    ":8: warning: a key inside a long line: the daemon reads the line in pieces of 255 characters, "
                    "and one piece sets DlfFolder to \"/evil\"",
                    "  Invalid path, maybe spaces?", ": 7 warnings"}}));

TEST(KmardctlConventions, VersionHelpAndDidYouMean) {
  // An address with no bus behind it: version, help and argument refusals must work without one.
  const std::map<std::string, std::string> noBus{{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  const CtlOutcome version = RunKmardctl(noBus, {"--version"});
  EXPECT_EQ(0, version.status);
  // Its own version and the daemon's version text of the same release.
  EXPECT_EQ(0u, version.out.rfind("kmardctl ", 0)) << version.out;
  // The version line also carries the daemon's version text in parentheses.
  EXPECT_NE(std::string::npos, version.out.find(" (kmard v2_03r4)\n")) << version.out;

  const CtlOutcome help = RunKmardctl(noBus, {"help", "list"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.out.rfind("usage: kmardctl list [options]", 0)) << help.out;
  EXPECT_TRUE(Has(help.out, "--json")) << help.out;
  // help without a command lists check-config among the commands.
  EXPECT_TRUE(Has(RunKmardctl(noBus, {"help"}).out, "check-config"));

  // A close misspelling gets a suggestion, and an unrelated word gets only the hint to --help.
  // help with a misspelt command is treated like the command itself.
  const std::pair<std::vector<std::string>, std::string> mistyped[] = {
      {{"lsit"}, "kmardctl: unknown command lsit; did you mean list? (kmardctl --help)\n"},
      {{"help", "fetc"}, "kmardctl: unknown command fetc; did you mean fetch? (kmardctl --help)\n"},
      {{"frobnicate"}, "kmardctl: unknown command frobnicate (kmardctl --help)\n"},
  };
  for (const auto& [args, err] : mistyped) {
    const CtlOutcome run = RunKmardctl(noBus, args);
    // Each ends with 64, nothing on standard output and exactly the expected error text.
    EXPECT_EQ(64, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(err, run.err);
  }
  // Values the daemon would refuse anyway are refused here, with what is allowed.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"mechanism", "j", "5"}, "not time, time-and-condition, condition-or-time, condition or 1 to 4"},
      {{"create", "j", "--format", "6", "--max-size", "1k", "--sample", "1s"}, "not std, qv7, csv, z2e, qv9 or 1 to 5"},
      {{"condition", "save", "j", "p", "l", "v", "gt", "1"},
       "gt: not \"!=\", \"==\", \"<=\", \">=\", ne, eq, le or ge"},
      {{"condition", "save", "j", "p", "l", "v", "ge", "1", "--concat", "nand"}, "not AND, OR or XOR"},
  };
  // Each message lists what is allowed, names and numbers alike for mechanism and format. gt is
  // not among the save operators, and nand is not a concatenation.
  for (const auto& [args, err] : refused) {
    const CtlOutcome run = RunKmardctl(noBus, args);
    EXPECT_EQ(64, run.status) << Joined(args);
    EXPECT_TRUE(Has(run.err, err)) << run.err;
  }
  // No daemon answers here, so the named configuration is read. Its absence ends list with 1, with
  // the path in the error.
  const CtlOutcome noConfig = RunKmardctl(noBus, {"--config", "/nonexistent/kmard.conf", "list"});
  EXPECT_EQ(1, noConfig.status);
  EXPECT_TRUE(Has(noConfig.err, "/nonexistent/kmard.conf")) << noConfig.err;
}

}  // namespace
}  // namespace kmard::test
