// Jobs end to end: start and stop over the daemon's bus interface, the job
// process's own methods, its log file, and what survives a crash or a lost bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "common/job_records.h"
#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Jobs = JobsOnBus;

TEST_F(Jobs, RunFetchDeleteAndStop) {
  AddJob("trip", JobFile("trip", 3));
  ASSERT_EQ("OK", Activate("trip.dlc", 1)) << kmard_->LogText();
  EXPECT_NE(std::string::npos, DlcText("trip").find("\nACTIVE=1\n"));
  ASSERT_TRUE(WaitForLines(Dlf("trip"), 4)) << kmard_->LogText();

  EXPECT_EQ("ERROR", CallJob("trip", "RequestDLF", {std::string("other")}));
  EXPECT_EQ("OK;0;" + Dlf("trip") + "_tmp", CallJob("trip", "RequestDLF", {std::string("trip")}));
  EXPECT_FALSE(fs::exists(Dlf("trip") + "_tmp") && ReadText(Dlf("trip") + "_tmp").empty());
  // Logging goes on in a new file that starts with a header.
  ASSERT_TRUE(WaitForLines(Dlf("trip"), 2));
  EXPECT_EQ("OK;1;" + Dlf("trip") + "_tmp", CallJob("trip", "RequestDLF", {std::string("trip")}));

  EXPECT_EQ(0u, CallJob("trip", "ReqMaxDatasetSize").rfind("OK;", 0));
  EXPECT_NE("OK;0", CallJob("trip", "ReqMaxDatasetSize"));
  EXPECT_EQ("ERROR", CallJob("trip", "SetFullDatasetInterval", {uint32_t{10239}}));
  EXPECT_EQ("OK", CallJob("trip", "SetFullDatasetInterval", {uint32_t{10240}}));
  EXPECT_EQ("OK", CallJob("trip", "SetFullDatasetInterval", {uint32_t{0}}));
  EXPECT_EQ("ERROR", CallJob("trip", "DeleteDLF", {std::string("trip"), uint32_t{2}}));
  EXPECT_EQ("OK", CallJob("trip", "DeleteDLF", {std::string("trip"), uint32_t{0}}));
  EXPECT_FALSE(fs::exists(Dlf("trip") + "_tmp"));
  EXPECT_TRUE(fs::exists(Dlf("trip")));
  EXPECT_EQ("OK", CallJob("trip", "DeleteDLF", {std::string("trip"), uint32_t{1}}));
  ASSERT_TRUE(WaitForLines(Dlf("trip"), 2)) << "a new file begins after the delete";

  EXPECT_EQ("ERROR: ms32_StartDataLogger: Logger already initialized", Activate("trip", 1));
  ASSERT_EQ("OK", Activate("trip", 0));
  auto goodbye = client_.WaitForSignal("kyr.vel.broadcast", "GOODBYE");
  ASSERT_TRUE(goodbye);
  EXPECT_EQ("/kyr/vel/kmard_trip/Object", goodbye->path);
  EXPECT_EQ((std::vector<BusArg>{std::string("kmard_trip"), std::string(), std::string(), std::string()}),
            goodbye->args);
  EXPECT_NE(std::string::npos, DlcText("trip").find("\nACTIVE=0\n"));
  EXPECT_NE(std::string::npos, kmard_->LogText().find("I'm stopped: Loggerjob pid: "));
  EXPECT_EQ("ERROR: ms32_StopDataLogger: No Data logger currently running", Activate("trip", 0));
}

TEST_F(Jobs, NamesThatNoPathCanHoldGetAnEscapedObjectPath) {
  const std::pair<const char*, const char*> jobs[] = {{"my-job", "/kyr/vel/kmard_my_2djob/Object"},
                                                      {"trip.v2", "/kyr/vel/kmard_trip_2ev2/Object"}};
  for (const auto& [job, path] : jobs) {
    SCOPED_TRACE(job);
    AddJob(job, JobFile(job, 3));
    ASSERT_EQ("OK", Activate(job, 1)) << kmard_->LogText();
    ASSERT_TRUE(WaitForLines(Dlf(job), 2)) << kmard_->LogText();
    EXPECT_EQ(0u, CallJob(job, "ReqMaxDatasetSize").rfind("OK;", 0));
    ASSERT_EQ("OK", Activate(job, 0));
    auto goodbye = client_.WaitForSignal("kyr.vel.broadcast", "GOODBYE");
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(path, goodbye->path);
    EXPECT_EQ(BusArg(std::string("kmard_") + job), goodbye->args.at(0));
  }
}

// Sends every call while the job process is stopped (SIGSTOP), so that they all
// wait in its socket when it goes on and are served one after the other by one
// message pump, before the loop's next DLF state step.
std::vector<std::string> CallJobTogether(BusClient& client, pid_t jobPid, const std::string& job,
                                         const std::vector<std::pair<std::string, std::vector<BusArg>>>& calls) {
  std::vector<PendingCallPtr> pending;
  if (kill(jobPid, SIGSTOP) != 0) return {};
  for (const auto& [member, args] : calls) {
    MessagePtr call(dbus_message_new_method_call(("kyr.vel.kmard_" + job).c_str(),
                                                 ("/kyr/vel/kmard_" + job + "/Object").c_str(), "kyr.vel.method",
                                                 member.c_str()));
    AppendArgs(call.get(), args);
    DBusPendingCall* raw = nullptr;
    dbus_connection_send_with_reply(client.connection(), call.get(), &raw, 5000);
    pending.emplace_back(raw);
  }
  dbus_connection_flush(client.connection());
  // The bus handles a connection's messages in order: once it has answered a
  // call of ours to itself, it has passed every call above on to the job.
  client.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
  kill(jobPid, SIGCONT);
  std::vector<std::string> answers;
  for (PendingCallPtr& call : pending) {
    const char* text = "<no reply>";
    if (call) dbus_pending_call_block(call.get());
    MessagePtr reply(call ? dbus_pending_call_steal_reply(call.get()) : nullptr);
    if (reply) dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    answers.emplace_back(text);
  }
  return answers;
}

TEST_F(Jobs, MethodsBeforeAnyDataset) {
  // The gate variable is 0, so no dataset is ever due; the file holds only its header.
  JobDescription gated;
  gated.name = "gated";
  gated.basicSampleTime = 1000;
  gated.variables = {"vehicle/dyn/speed"};
  gated.master = {{"vehicle/dyn/gate", "==", 0, 1, "AND"}};
  AddJob("gated", JobFileText(gated));
  ASSERT_EQ("OK", Activate("gated", 1));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Dlf("gated")); }));
  EXPECT_EQ("OK;0", CallJob("gated", "ReqMaxDatasetSize"));
  // Right after the current file is deleted there is no file to hand over.
  EXPECT_EQ(
      (std::vector<std::string>{"OK", "ERROR"}),
      CallJobTogether(client_, JobPid("gated"), "gated",
                      {{"DeleteDLF", {std::string("gated"), uint32_t{1}}}, {"RequestDLF", {std::string("gated")}}}));
  EXPECT_NE(std::string::npos, kmard_->LogText().find(": ms32_DBusDlfRequest: ERROR Original DLF error"));
  // The same pass begins a new file with a header.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Dlf("gated")); }));
  EXPECT_EQ("OK", Activate("gated", 0));
}

// The pass that served a fetch or a delete begins the next file at once, not at
// the next sample (ten seconds away here), so the next call finds it.
TEST_F(Jobs, NextFileIsBegunAtOnceAfterAFetchOrADelete) {
  AddJob("slow", JobFile("slow", 3, 10000, 10000));
  ASSERT_EQ("OK", Activate("slow", 1));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Dlf("slow")); })) << kmard_->LogText();
  const std::string fetch = Dlf("slow") + "_tmp";
  const std::pair<std::vector<BusArg>, std::string> steps[] = {
      {{std::string("slow")}, "OK;0;" + fetch},
      {{std::string("slow")}, "OK;1;" + fetch},  // the fetch file is still there; the new file is continued
      {{std::string("slow"), uint32_t{1}}, "OK"},
      {{std::string("slow")}, "OK;0;" + fetch},  // the file begun after the delete is handed over
  };
  for (const auto& [args, answer] : steps) {
    EXPECT_EQ(answer, CallJob("slow", args.size() == 1 ? "RequestDLF" : "DeleteDLF", args)) << kmard_->LogText();
  }
  EXPECT_EQ(0u, ReadText(fetch).find("Timestamp;")) << "the file begun after the delete has its title line";
  EXPECT_EQ(std::string::npos, kmard_->LogText().find("ERROR Original DLF error"));
  EXPECT_EQ("OK", Activate("slow", 0));
}

TEST_F(Jobs, StartAndStopRefusals) {
  AddJob("a", JobFile("a", 1));
  AddJob("badname", JobFile("bad+name", 1));
  AddJob("noname", JobFile("", 1));                   // it would take the bus name kyr.vel.kmard_ and write "/.dlf"
  AddJob("long", JobFile(std::string(122, 'x'), 1));  // "kmard_" and the name exceed 127 characters
  std::string unknownVariable = JobFile("u", 1);
  unknownVariable.replace(unknownVariable.find("NAME=temp"), 9, "NAME=nope");
  AddJob("u", unknownVariable);

  const std::pair<std::vector<BusArg>, std::string> cases[] = {
      {{std::string("a"), uint32_t{2}}, "ERROR: gs32_logger_start_stop_datalogging: Start/Stop flag invalid"},
      {{std::string("none"), uint32_t{1}},
       "ERROR: ms32_StartDataLogger: Error data logger configuration doesn't exist"},
      {{std::string("badname"), uint32_t{1}}, "ERROR: ms32_StartDataLogger: Error logger job name invalid"},
      {{std::string("noname"), uint32_t{1}}, "ERROR: ms32_StartDataLogger: Error logger job name invalid"},
      {{std::string("long"), uint32_t{1}}, "ERROR: ms32_StartDataLogger: Error logger job name invalid"},
      {{std::string("u"), uint32_t{1}}, "ERROR: ms32_StartDataLogger: can't read out dlc configs"},
      {{std::string("a"), uint32_t{0}}, "ERROR: ms32_StopDataLogger: No Data logger currently running"},
      {{std::string("none"), uint32_t{0}}, "ERROR: ms32_StopDataLogger: Error data logger configuration doesn't exist"},
  };
  for (const auto& [args, answer] : cases) {
    EXPECT_EQ(answer, client_.CallDaemon("ActivateLogJob", args));
    EXPECT_NE(std::string::npos, kmard_->LogText().find(answer));
  }
  for (const char* job : {"a", "badname", "noname", "long", "u"})
    EXPECT_NE(std::string::npos, DlcText(job).find("\nACTIVE=0\n"));
}

// The job name rule is applied once, where the name arrives: "trip.dlc.dlc"
// names the job "trip.dlc" for the start and the stop alike, as it does for
// the methods that create and edit the job.
TEST_F(Jobs, StartAndStopTakeTheNameAsTheRuleLeftIt) {
  AddJob("trip.dlc", JobFile("trip.dlc", 3));
  AddJob("trip", JobFile("trip", 3));
  ASSERT_EQ("OK", Activate("trip.dlc.dlc", 1)) << kmard_->LogText();
  EXPECT_NE(std::string::npos, DlcText("trip.dlc").find("\nACTIVE=1\n"));
  EXPECT_NE(std::string::npos, DlcText("trip").find("\nACTIVE=0\n"));
  EXPECT_EQ("OK", Activate("trip.dlc.dlc", 0));
  EXPECT_NE(std::string::npos, DlcText("trip.dlc").find("\nACTIVE=0\n"));
}

TEST_F(Jobs, StopFindsJobsInStartOrder) {
  AddJob("A", JobFile("A", 5));
  AddJob("B", JobFile("B", 5));
  AddJob("C", JobFile(std::string(121, 'c'), 5));  // the longest log job name a bus name takes
  for (const char* job : {"A", "B", "C"}) ASSERT_EQ("OK", Activate(job, 1)) << kmard_->LogText();
  ASSERT_TRUE(kmard_->WaitForLog("Child on the Bus:kmard_" + std::string(121, 'c')));
  EXPECT_EQ("OK", Activate("B", 0));
  EXPECT_EQ("ERROR: ms32_StopDataLogger: Data logger currently not running", Activate("B", 0));
  EXPECT_EQ("OK", Activate("C", 0));
  EXPECT_EQ("OK", Activate("A", 0));
}

TEST_F(Jobs, OnlySigtermEndsAJobProcess) {
  AddJob("sig", JobFile("sig", 3));
  ASSERT_EQ("OK", Activate("sig", 1));
  ASSERT_TRUE(kmard_->WaitForLog("Child on the Bus:kmard_sig"));
  const pid_t pid = JobPid("sig");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, kill(pid, SIGINT));
  // Still serving its methods after SIGINT.
  EXPECT_EQ(0u, CallJob("sig", "ReqMaxDatasetSize").rfind("OK;", 0));
  ASSERT_EQ(0, kill(pid, SIGTERM));
  auto goodbye = client_.WaitForSignal("kyr.vel.broadcast", "GOODBYE", 2s);
  ASSERT_TRUE(goodbye);
  EXPECT_EQ("/kyr/vel/kmard_sig/Object", goodbye->path);
  // The daemon still lists the job until it is stopped, which collects the process.
  EXPECT_EQ("OK", Activate("sig", 0));
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A job process that ends by itself is reaped and logged at once, once, with how
// it ended. It keeps its entry (and ACTIVE=1) until a stop, which signals
// nothing any more (its pid may be another process's by then) and answers OK;
// then the job starts again.
TEST_F(Jobs, AJobThatEndsByItselfIsLoggedAndStoppedWithoutASignal) {
  const std::pair<int, std::string> cases[] = {{SIGKILL, "killed by signal 9 (Killed)"}, {SIGTERM, "exit status 0"}};
  AddJob("own", JobFile("own", 3));
  size_t started = 0;
  for (const auto& [signal, end] : cases) {
    ASSERT_EQ("OK", Activate("own", 1)) << kmard_->LogText();
    ++started;
    ASSERT_TRUE(WaitFor([&] { return Occurrences(kmard_->LogText(), "Child on the Bus:kmard_own") == started; }));
    const pid_t pid = JobPid("own");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, signal));
    const std::string line = "kmard: job own (pid " + std::to_string(pid) + ") ended by itself: " + end + "\n";
    ASSERT_TRUE(kmard_->WaitForLog(line)) << kmard_->LogText();
    EXPECT_EQ("ERROR: ms32_StartDataLogger: Logger already initialized", Activate("own", 1));
    EXPECT_EQ("OK", Activate("own", 0));
    EXPECT_EQ(1u, Occurrences(kmard_->LogText(), line));
  }
  EXPECT_EQ(std::string::npos, kmard_->LogText().find("did not end within"));
  ASSERT_EQ("OK", Activate("own", 1));
  ASSERT_TRUE(WaitFor([&] { return Occurrences(kmard_->LogText(), "Child on the Bus:kmard_own") == 3; }));
  EXPECT_EQ("OK", Activate("own", 0));
  EXPECT_EQ(2u, Occurrences(kmard_->LogText(), "ended by itself")) << "a stop's own end is not news";
}

// Every csv dataset is CR LF, the time stamp and one column per variable, each
// ended by ';': a torn dataset has fewer columns or no final ';'.
void ExpectWholeCsvDatasets(const std::string& text) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(';', text.back());
  size_t count = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; ++count) {
    const size_t next = text.find("\r\n", at + 2);
    const std::string dataset = text.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    EXPECT_EQ(3, std::count(dataset.begin(), dataset.end(), ';')) << dataset;
    at = next;
  }
  EXPECT_GE(count, 1u);
}

TEST_F(Jobs, AKilledJobLeavesOnlyWholeDatasets) {
  AddJob("crash", JobFile("crash", 3, 1, 1));
  ASSERT_EQ("OK", Activate("crash", 1));
  ASSERT_TRUE(WaitForLines(Dlf("crash"), 50));
  const pid_t pid = JobPid("crash");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, kill(pid, SIGKILL));
  EXPECT_EQ("OK", Activate("crash", 0));
  ExpectWholeCsvDatasets(ReadText(Dlf("crash")));
}

// Job processes outlive the daemon; they must not keep its bus name, or no daemon
// could start again while they run.
TEST_F(Jobs, DaemonEndReleasesItsBusNameWhileJobsRun) {
  AddJob("stay", JobFile("stay", 3));
  ASSERT_EQ("OK", Activate("stay", 1));
  ASSERT_TRUE(kmard_->WaitForLog("Child on the Bus:kmard_stay"));
  const pid_t pid = JobPid("stay");
  ASSERT_GT(pid, 0);
  kmard_->process().Signal(SIGTERM);
  ASSERT_EQ(0, kmard_->process().Wait());
  EXPECT_FALSE(dbus_bus_name_has_owner(client_.connection(), "kyr.vel.kmard", nullptr));
  EXPECT_EQ(0u, CallJob("stay", "ReqMaxDatasetSize").rfind("OK;", 0)) << "the job goes on";
  ASSERT_EQ(0, kill(pid, SIGTERM));
  EXPECT_TRUE(kmard_->WaitForLog("I'm stopped: Loggerjob pid: " + std::to_string(pid) + ":"));
}

TEST(JobBusLoss, KeepsTheDataOfTheJob) {
  TempDir dir;
  auto bus = std::make_unique<PrivateBus>();
  WriteText(dir / "datapools.txt", kVehicleDatapool);
  DataServiceStandIn data(*bus, dir / "datapools.txt", dir / "pools");
  ASSERT_TRUE(data.WaitReady());
  // Nothing is flushed by time: only the exit sequence writes the datasets out.
  KmardProcess kmard(*bus, dir, {"SyncInterval=600000"});
  ASSERT_TRUE(kmard.WaitUntilServing());
  fs::create_directories(dir / "dlc");
  WriteText(dir / "dlc/keep.dlc", JobFile("keep", 3, 10, 10));
  BusClient client(bus->address());
  ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string("keep"), uint32_t{1}}));
  ASSERT_TRUE(kmard.WaitForLog("Child on the Bus"));
  // A dataset has been assembled once the job knows the size of a full one.
  ASSERT_TRUE(WaitFor([&] {
    auto reply = client.Call("kyr.vel.kmard_keep", "/kyr/vel/kmard_keep/Object", "kyr.vel.method", "ReqMaxDatasetSize");
    return reply && reply->text != "OK;0";
  }));
  bus.reset();
  ASSERT_TRUE(kmard.WaitForLog("I'm stopped: Loggerjob pid: "));
  ExpectWholeCsvDatasets(ReadText(dir / "dlf/keep.dlf"));
}

// A fetch whose hand-over fails answers an error: a caller told "OK;0;" would
// copy a fetch file that is not there. The job logs on into its file.
TEST_F(Jobs, FailedHandOverIsAnError) {
  AddJob("trip", JobFile("trip", 3));
  ASSERT_EQ("OK", Activate("trip", 1)) << kmard_->LogText();
  ASSERT_TRUE(WaitForLines(Dlf("trip"), 3));
  fs::create_directories(Dlf("trip") + "_tmp/x");  // a folder in the fetch file's place
  EXPECT_EQ("ERROR", CallJob("trip", "RequestDLF", {std::string("trip")}));
  EXPECT_TRUE(kmard_->WaitForLog("ms32_DBusDlfRequest: ERROR DLF not handed over to " + Dlf("trip") + "_tmp: "));
  const std::string before = ReadText(Dlf("trip"));
  const size_t lines = std::count(before.begin(), before.end(), '\n');
  EXPECT_TRUE(WaitForLines(Dlf("trip"), lines + 1)) << "logging goes on in the same file";
  EXPECT_EQ(std::string::npos, ReadText(Dlf("trip")).find("Timestamp;", 1)) << "continued without a new title";
  ASSERT_EQ("OK", Activate("trip", 0));
}

// A file that a power cut left with a torn dataset and zero-filled blocks at
// its end is cut back to its last whole dataset before the job appends, with
// one log line; the job then goes on after it.
TEST_F(Jobs, ContinuedFileIsFirstCutBackToItsLastWholeDataset) {
  const std::string qv9Record("\xB2\x07\x0E\x00\x14\x00\x10\x20\x30\x40\x05\x00\x00\x00\x00\x00\x01\x00", 18);
  const struct {
    const char* job;
    int format;
    std::string whole;
    std::string dropped;
  } kCases[] = {
      {"cutcsv", 3, "Timestamp;vehicle > dyn > speed [km/h];vehicle > dyn > temp [degC];\r\n01.01.26 00:00:00:0;1;2.0;",
       "\r\n01.01.26 00:00:01:0;2;" + std::string(5000, '\0')},
      {"cutqv9", 5,
       "\r\nLOGFILE_HEADER\r\nLogFile;cutqv9\r\nLogFileFormat;5\r\nFileInfo:\r\nTimestamp;1\r\n"
       "DP :00;vehicle\r\nLst:00;dyn\r\nVar:00;x;Type:UINT16;Size:2;Unit:\r\nDATASTART\r\n" +
           qv9Record,
       qv9Record.substr(0, 9)},
  };
  fs::create_directories(dir_ / "dlf");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.job);
    WriteText(Dlf(c.job), c.whole + c.dropped);
    AddJob(c.job, JobFile(c.job, c.format));
    ASSERT_EQ("OK", Activate(c.job, 1)) << kmard_->LogText();
    EXPECT_TRUE(kmard_->WaitForLog(Dlf(c.job) + ": " + std::to_string(c.dropped.size()) +
                                   " bytes after the last whole dataset dropped"))
        << kmard_->LogText();
    ASSERT_TRUE(WaitFor([&] { return ReadText(Dlf(c.job)).size() > c.whole.size() + 100; }));
    ASSERT_EQ("OK", Activate(c.job, 0));
    const std::string text = ReadText(Dlf(c.job));
    EXPECT_EQ(0u, text.find(c.whole + "\r\n")) << "the whole part kept, the job's own header after it";
    if (c.format == 3) {
      EXPECT_EQ(std::string::npos, text.find('\0'));
    }
  }
}

class StaticJobs : public Jobs {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "static");
    WriteText(dir_ / "static/a.dlc", JobFile("a", 3));
    WriteText(dir_ / "static/b.dlc", JobFile("b", 4));
    WriteText(dir_ / "static/.hidden.dlc", JobFile("hidden", 3));
    // Files left by an earlier run: the ASCII one is continued, the binary one gets a header.
    fs::create_directories(dir_ / "dlf");
    WriteText(Dlf("a"), "earlier\r\n");
    WriteText(Dlf("b"), "earlier\r\n");
    StartAll({"StartUpConfiguration=TRUE"});
  }
};

TEST_F(StaticJobs, StartWithTheDaemon) {
  ASSERT_TRUE(WaitForLines(Dlf("a"), 3)) << kmard_->LogText();
  ASSERT_TRUE(WaitFor([&] { return ReadText(Dlf("b")).find("DATASTART") != std::string::npos; }));
  EXPECT_EQ(0u, ReadText(Dlf("a")).find("earlier\r\n"));
  EXPECT_EQ(std::string::npos, ReadText(Dlf("a")).find("Timestamp;")) << "no title line";
  EXPECT_EQ(0u, ReadText(Dlf("b")).find("earlier\r\n\r\nLOGFILE_HEADER"));
  EXPECT_TRUE(fs::exists(dir_ / "dlc/a.dlc"));
  EXPECT_FALSE(fs::exists(dir_ / "dlc/.hidden.dlc"));
  // Started in the order in which the folder lists them (no sorting): the job
  // forked first started no later, and, in the same clock tick, has the lower
  // process id unless the ids wrapped between the two forks. Their start lines
  // come from the two processes themselves and may reach the log in either order.
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir_ / "static")) {
    const std::string name = entry.path().filename().string();
    if (name[0] != '.') listed.push_back(name.substr(0, name.find('.')));
  }
  ASSERT_EQ(2u, listed.size());
  const pid_t first = JobPid(listed[0]);
  const pid_t second = JobPid(listed[1]);
  ASSERT_GT(first, 0) << kmard_->LogText();
  uint64_t firstStart = 0;
  uint64_t secondStart = 0;
  ASSERT_TRUE(ProcessStartTime(first, firstStart) && ProcessStartTime(second, secondStart));
  EXPECT_LE(firstStart, secondStart) << kmard_->LogText();
  const bool wrapped = first - second > 16384;
  if (firstStart == secondStart && !wrapped) {
    EXPECT_LT(first, second) << kmard_->LogText();
  }
  EXPECT_EQ("ERROR: ms32_StartDataLogger: Logger already initialized", Activate("a", 1));
  EXPECT_EQ("OK", Activate("a", 0));
  EXPECT_EQ("OK", Activate("b", 0));
  EXPECT_EQ(std::string::npos, kmard_->LogText().find("Static dataloggers are corrupted"));
}

// An empty file left by an earlier run (a header that could not be written, a
// file created ahead) is begun with its header, also where a static ASCII job
// would continue a file: datasets without a header could never be decoded.
class StaticJobOnEmptyFile : public Jobs {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "static");
    WriteText(dir_ / "static/e.dlc", JobFile("e", 3));
    fs::create_directories(dir_ / "dlf");
    WriteText(Dlf("e"), "");
    StartAll({"StartUpConfiguration=TRUE"});
  }
};

TEST_F(StaticJobOnEmptyFile, GetsItsTitleLine) {
  ASSERT_TRUE(WaitForLines(Dlf("e"), 3)) << kmard_->LogText();
  EXPECT_EQ(0u, ReadText(Dlf("e")).find("Timestamp;"));
}

// Static files that cannot start keep none of the others from running: the
// good ones run and stop as any job, and every file stays in the working folder.
class StaticJobFailures : public Jobs {
 protected:
  void StartWithStatic(const std::map<std::string, std::string>& files, const std::vector<std::string>& config) {
    fs::create_directories(dir_ / "static");
    for (const auto& [name, text] : files) WriteText(dir_ / ("static/" + name), text);
    std::vector<std::string> lines = config;
    lines.push_back("StartUpConfiguration=1");
    StartAll(lines);
    ASSERT_TRUE(kmard_->WaitForLog("Static dataloggers are corrupted")) << kmard_->LogText();
  }
  void SetUp() override {}
};

TEST_F(StaticJobFailures, AFailedStartLeavesTheOthersRunning) {
  StartWithStatic({{"a.dlc", JobFile("a", 3)},
                   {"bad.dlc", "not a job\n"},
                   {"b.dlc", JobFile("b", 3)},
                   {"readme.txt", "not a job\n"},
                   {"c.dlc", JobFile("c", 4)}},
                  {});
  const std::string log = kmard_->LogText();
  EXPECT_NE(std::string::npos, log.find("ERROR: ms32_StartDataLogger: Corrupted DLC file found")) << log;
  EXPECT_NE(std::string::npos, log.find("ERROR: ms32_StartDataLogger: Error data logger configuration doesn't exist"));
  for (const char* job : {"a", "b", "c"}) {
    EXPECT_EQ(0u, CallJob(job, "ReqJobStatus").find("OK")) << job << " runs";
    EXPECT_EQ("OK", Activate(job, 0)) << job << " is stopped as any job\n" << kmard_->LogText();
  }
  EXPECT_EQ("not a job\n", DlcText("bad")) << "a file that failed stays as it was";
  EXPECT_EQ("ERROR: gs32_logger_start_stop_datalogging: Start/Stop flag invalid",
            client_.CallDaemon("ActivateLogJob", {std::string("x"), uint32_t{7}}))
      << "the daemon serves after a failed static start";
}

// MaxJobs bounds the static start too: the jobs beyond it are refused with
// the start's answer, the others run; each can be started once another stops.
TEST_F(StaticJobFailures, NoMoreStaticJobsRunThanMaxJobs) {
  const std::vector<std::string> jobs = {"a", "b", "c", "d"};
  std::map<std::string, std::string> files;
  for (const std::string& job : jobs) files[job + ".dlc"] = JobFile(job, 3);
  StartWithStatic(files, {"MaxJobs=2"});
  const std::string log = kmard_->LogText();
  size_t refused = 0;
  for (size_t at = log.find("ERROR: ms32_StartDataLogger: Too many jobs running"); at != std::string::npos;
       at = log.find("ERROR: ms32_StartDataLogger: Too many jobs running", at + 1)) {
    ++refused;
  }
  EXPECT_EQ(2u, refused) << log;
  std::vector<std::string> stopped;
  for (const std::string& job : jobs) {
    if (Activate(job, 0) == "OK") stopped.push_back(job);
  }
  ASSERT_EQ(2u, stopped.size()) << kmard_->LogText();
  for (const std::string& job : jobs) {
    if (std::find(stopped.begin(), stopped.end(), job) == stopped.end()) {
      EXPECT_EQ("OK", Activate(job, 1)) << job << "\n" << kmard_->LogText();
      EXPECT_EQ("OK", Activate(job, 0)) << job;
    }
  }
}

// A static folder that is the working folder, by another spelling or through a
// link: its jobs start from their files in place, which stay whole and outlive
// the shutdown.
TEST_F(Jobs, StaticJobsInTheWorkingFolderStartInPlace) {
  fs::create_directory_symlink(dir_ / "dlc", dir_ / "alias");
  for (const std::string& spelling : {dir_ / "alias", dir_ / "dlc/", dir_ / "dlc/../dlc"}) {
    kmard_.reset();
    fs::create_directories(dir_ / "dlc");
    AddJob("a", JobFile("a", 3));
    AddJob("b", JobFile("b", 4));
    fs::remove(dir_ / "kmard.log");
    kmard_ = std::make_unique<KmardProcess>(
        bus_, dir_, std::vector<std::string>{"StartUpConfiguration=TRUE", "DlcFolderStatic=" + spelling});
    ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
    // Answered once the static jobs have started.
    client_.CallDaemon("ActivateLogJob", {std::string("x"), uint32_t{7}});
    for (const char* job : {"a", "b"}) {
      EXPECT_EQ(0u, CallJob(job, "ReqJobStatus").find("OK")) << spelling << ": " << job << " runs";
      EXPECT_EQ("OK", Activate(job, 0)) << spelling << ": " << job << "\n" << kmard_->LogText();
    }
    EXPECT_EQ(JobFile("a", 3), DlcText("a")) << spelling;
    EXPECT_EQ(JobFile("b", 4), DlcText("b")) << spelling;
    EXPECT_EQ(std::string::npos, kmard_->LogText().find("Static dataloggers are corrupted")) << spelling;
    kmard_.reset();
    EXPECT_EQ(JobFile("a", 3), DlcText("a")) << spelling << ": the static files stay";
  }
}

TEST(StaticJobsCorrupted, AnEmptyStaticFolderCannotBeListed) {
  PrivateBus bus;
  TempDir dir;
  KmardProcess kmard(bus, dir, {"StartUpConfiguration=1", "DlcFolderStatic="});
  ASSERT_TRUE(kmard.WaitForLog("Static dataloggers are corrupted")) << kmard.LogText();
  EXPECT_NE(std::string::npos,
            kmard.LogText().find(": gs32_logger_start_static_logger_config: Base folder path error"));
}

// Whether this test (and so every program of its build) runs with AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

// A step of the wall clock backwards (a time sync on a device without a real-time
// clock) must not stop sampling. libfaketime moves the job's wall clock back one
// hour while it runs; its monotonic clock stays untouched.
TEST(JobClock, WallClockStepBackKeepsSampling) {
  const char* const faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!fs::exists(faketime)) GTEST_SKIP() << "libfaketime is not installed";
  if (kSanitizerBuild) {
    GTEST_SKIP() << "libfaketime preloaded before the AddressSanitizer runtime can hang the daemon at its start "
                    "(recursive clock_gettime while both initialise)";
  }
  PrivateBus bus;
  TempDir dir;
  WriteText(dir / "datapools.txt", kVehicleDatapool);
  DataServiceStandIn data(bus, dir / "datapools.txt", dir / "pools");
  ASSERT_TRUE(data.WaitReady());
  fs::create_directories(dir / "dlc");
  WriteText(dir / "dlc/clock.dlc", JobFile("clock", 3, 10, 20));
  WriteText(dir / "offset", "+0\n");
  WriteText(dir / "kmard.conf", "Log_File=" + (dir / "kmard.log") + "\nDlcFolderTmp=" + (dir / "dlc") +
                                    "\nDlfFolder=" + (dir / "dlf") + "\nSyncInterval=500\n");
  auto env = bus.env();
  env["LD_PRELOAD"] = faketime;
  env["FAKETIME_TIMESTAMP_FILE"] = dir / "offset";
  env["FAKETIME_NO_CACHE"] = "1";
  env["DONT_FAKE_MONOTONIC"] = "1";
  Process kmard({ProgramPath("kmard"), dir / "kmard.conf"}, env);
  ASSERT_TRUE(WaitFor([&] { return ReadText(dir / "kmard.log").find("daemon started") != std::string::npos; }));
  BusClient client(bus.address());
  ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string("clock"), uint32_t{1}}));
  auto datasets = [&] {
    const std::string text = ReadText(dir / "dlf/clock.dlf");
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(WaitFor([&] { return datasets() >= 5; }));
  WriteText(dir / "offset", "-3600\n");
  const auto before = datasets();
  EXPECT_TRUE(WaitFor([&] { return datasets() >= before + 20; }, 5s)) << datasets() - before;
  EXPECT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string("clock"), uint32_t{0}}));
}

}  // namespace
}  // namespace kmard::test
