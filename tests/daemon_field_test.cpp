// The daemon as an unattended service: why it ends, what it does with job
// processes of an earlier instance, the standard bus interfaces, the signals a
// deployment sends, bounded waits and the guarded removal of its working folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/bus_client.h"
#include "support/jobs_fixture.h"
#include "support/kmard_process.h"
#include "support/standins.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kDaemonPath = "/kyr/vel/kmard/Object";

// Ended, or only waiting to be collected by its parent.
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end == std::string::npos || stat.compare(end, 3, ") Z") == 0;
}

TEST(EndReason, NoBusIsNamedOnStandardErrorAndInTheLog) {
  TempDir dir;
  WriteText(dir / "k.conf", "Log_File=" + (dir / "k.log") + "\nDlcFolderTmp=" + (dir / "dlc") + "\n");
  Process kmard({ProgramPath("kmard"), dir / "k.conf"}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}});
  EXPECT_EQ(0, kmard.Wait());
  const std::string err = kmard.Stderr();
  EXPECT_EQ(0u, err.find("kmard: no bus: ")) << err;
  EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n'));
  EXPECT_NE(std::string::npos, ReadText(dir / "k.log").find("kmard: no bus: "));
}

TEST(EndReason, TakenNameNamesItsOwner) {
  PrivateBus bus;
  TempDir dir;
  BusClient owner(bus.address());
  ASSERT_TRUE(owner.RequestName("kyr.vel.kmard"));
  KmardProcess kmard(bus, dir);
  EXPECT_EQ(0, kmard.process().Wait());
  const std::string line = "kmard: kyr.vel.kmard: name already owned by pid " + std::to_string(getpid()) + "\n";
  EXPECT_EQ(line, kmard.process().Stderr());
  EXPECT_NE(std::string::npos, kmard.LogText().find(line));
}

TEST(ConfigurationWarnings, UnknownKeysGoToTheLogOnly) {
  PrivateBus bus;
  TempDir dir;
  KmardProcess kmard(bus, dir, {"# a comment=1", "", "Sync_Interval=600", "DlcFolderTmpOld=/tmp/x"});
  ASSERT_TRUE(kmard.WaitUntilServing());
  const std::string log = kmard.LogText();
  EXPECT_NE(std::string::npos, log.find("unknown key 'Sync_Interval' in line 3 of " + kmard.configPath()));
  EXPECT_NE(std::string::npos,
            log.find("unknown key in line 4 of " + kmard.configPath() + " read as key 'DlcFolderTmp'"));
  size_t warnings = 0;
  for (size_t at = log.find("unknown key"); at != std::string::npos; at = log.find("unknown key", at + 1)) ++warnings;
  EXPECT_EQ(2u, warnings) << log;
  EXPECT_EQ(std::string::npos, kmard.process().Stdout().find("unknown"));
}

// Under a unit without the journal's socket, LogTarget=journal gives the lines
// on standard error, each with its priority in front, as systemd reads them.
TEST(JournalTarget, WithoutItsSocketLinesGoToStandardErrorWithTheirPriority) {
  if (access("/run/systemd/journal/socket", F_OK) == 0) GTEST_SKIP() << "a journal runs here: the lines go there";
  PrivateBus bus;
  TempDir dir;
  KmardProcess kmard(bus, dir, {"LogTarget=journal"});
  ASSERT_TRUE(WaitFor([&] { return kmard.process().Stderr().find("<5>kmard daemon started.\n") != std::string::npos; }))
      << kmard.process().Stderr();
  BusClient client(bus.address());
  const std::string answer = client.CallDaemon("ActivateLogJob", {std::string("nojob"), 1u});
  ASSERT_EQ(0u, answer.find("ERROR: ")) << answer;
  EXPECT_NE(std::string::npos, kmard.process().Stderr().find("<3>" + answer + "\n")) << kmard.process().Stderr();
  EXPECT_EQ("", kmard.LogText());  // no file is written
}

class DaemonService : public testing::Test {
 protected:
  void SetUp() override {
    kmard_ = std::make_unique<KmardProcess>(bus_, dir_);
    ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
  }
  // A cheap call that the daemon answers, proving it serves.
  bool Serves() {
    return client_.CallDaemon("ActivateLogJob", {std::string("x"), uint32_t{7}}) ==
           "ERROR: gs32_logger_start_stop_datalogging: Start/Stop flag invalid";
  }

  PrivateBus bus_;
  TempDir dir_;
  BusClient client_{bus_.address()};
  std::unique_ptr<KmardProcess> kmard_;
};

struct SignalCase {
  const char* name;
  int signal;
};

class IgnoredSignal : public DaemonService, public testing::WithParamInterface<SignalCase> {};

TEST_P(IgnoredSignal, LeavesTheDaemonServing) {
  kmard_->process().Signal(GetParam().signal);
  EXPECT_TRUE(Serves());
  EXPECT_TRUE(kmard_->process().Running());
}

INSTANTIATE_TEST_SUITE_P(Daemon, IgnoredSignal,
                         testing::Values(SignalCase{"USR1", SIGUSR1}, SignalCase{"USR2", SIGUSR2},
                                         SignalCase{"ALRM", SIGALRM}, SignalCase{"PIPE", SIGPIPE},
                                         SignalCase{"XFSZ", SIGXFSZ}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST_F(DaemonService, SighupReopensTheLogAfterARotation) {
  const std::string log = dir_ / "kmard.log";
  fs::rename(log, log + ".1");
  kmard_->process().Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return ReadText(log).find("kmard: diagnostic log reopened") != std::string::npos; }));
  EXPECT_TRUE(Serves());
  EXPECT_EQ(std::string::npos, ReadText(log + ".1").find("reopened"));
}

TEST_F(DaemonService, IntrospectionDescribesTheMethodsWithTheirArguments) {
  auto xml = client_.Call("kyr.vel.kmard", kDaemonPath, "org.freedesktop.DBus.Introspectable", "Introspect");
  ASSERT_TRUE(xml && !xml->error);
  for (const char* part : {"<interface name=\"kyr.vel.kmard\">", "<method name=\"ActivateLogJob\">",
                           "<interface name=\"org.freedesktop.DBus.Peer\">", "<method name=\"GetMachineId\">"}) {
    EXPECT_NE(std::string::npos, xml->text.find(part)) << part;
  }
  const std::string mechanism = xml->text.substr(xml->text.find("<method name=\"SetLogMechanism\">"));
  EXPECT_EQ(0u, mechanism.find("<method name=\"SetLogMechanism\">\n"
                               "   <arg name=\"job\" type=\"s\" direction=\"in\"/>\n"
                               "   <arg name=\"mechanism\" type=\"y\" direction=\"in\"/>\n"
                               "   <arg name=\"answer\" type=\"s\" direction=\"out\"/>\n"
                               "  </method>"));
  // Every argument of every method has a name; the daemon's properties are listed.
  EXPECT_EQ(std::string::npos, xml->text.find("<arg type="));
  for (const char* part : {"<property name=\"Version\" type=\"s\" access=\"read\">",
                           "<property name=\"LastErrors\" type=\"a(ts)\" access=\"read\">",
                           "<interface name=\"org.freedesktop.DBus.Properties\">"}) {
    EXPECT_NE(std::string::npos, xml->text.find(part)) << part;
  }
  // The way down from the root, for tree views.
  const std::pair<const char*, const char*> steps[] = {
      {"/", "kyr"}, {"/kyr", "vel"}, {"/kyr/vel", "kmard"}, {"/kyr/vel/kmard", "Object"}};
  for (const auto& [path, child] : steps) {
    auto node = client_.Call("kyr.vel.kmard", path, "org.freedesktop.DBus.Introspectable", "Introspect");
    ASSERT_TRUE(node);
    EXPECT_NE(std::string::npos, node->text.find(std::string("<node name=\"") + child + "\"/>")) << path;
  }
  auto ping = client_.Call("kyr.vel.kmard", kDaemonPath, "org.freedesktop.DBus.Peer", "Ping");
  ASSERT_TRUE(ping);
  EXPECT_FALSE(ping->error);
  auto id = client_.Call("kyr.vel.kmard", kDaemonPath, "org.freedesktop.DBus.Peer", "GetMachineId");
  ASSERT_TRUE(id);
  EXPECT_EQ(32u, id->text.size()) << id->text;
}

TEST_F(DaemonService, UnknownCallsGetTheStandardErrorAtOnceAndExecuteNothing) {
  fs::create_directories(dir_ / "dlc");
  struct {
    const char* interface;
    const char* member;
    const char* error;
  } const cases[] = {
      {"kyr.vel.kmard", "NoSuchMethod", "org.freedesktop.DBus.Error.UnknownMethod"},
      {"", "NoSuchMethod", "org.freedesktop.DBus.Error.UnknownMethod"},
      // A method of the daemon is a method of its interface: without one it names nothing.
      {"", "CreateLogJob", "org.freedesktop.DBus.Error.UnknownMethod"},
      {"kyr.vel.other", "CreateLogJob", "org.freedesktop.DBus.Error.UnknownInterface"},
      {"org.freedesktop.DBus.Peer", "CreateLogJob", "org.freedesktop.DBus.Error.UnknownMethod"},
  };
  for (const auto& c : cases) {
    const auto sent = Clock::now();
    auto reply = client_.Call("kyr.vel.kmard", kDaemonPath, c.interface, c.member,
                              {std::string("a"), 1u, 0u, 0u, std::string("c"), 100u}, Scaled(2s));
    ASSERT_TRUE(reply) << c.interface << " " << c.member;
    EXPECT_LT(Clock::now() - sent, Scaled(1500ms));
    EXPECT_TRUE(reply->error);
    EXPECT_EQ(c.error, reply->text);
  }
  // Signals stay unanswered, whatever they name.
  client_.Emit(kDaemonPath, "kyr.vel.kmard", "CreateLogJob", {std::string("a"), 1u, 0u, 0u, std::string("c"), 100u});
  EXPECT_TRUE(Serves());
  EXPECT_FALSE(fs::exists(dir_ / "dlc/a.dlc"));
  // 200 unknown calls in a row: the bus still admits every further call of this client.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(client_.Call("kyr.vel.kmard", kDaemonPath, "kyr.vel.kmard", "X", {}, Scaled(2s)));
  }
  EXPECT_TRUE(Serves());
}

using JobService = JobsOnBus;

TEST_F(JobService, JobObjectAnswersTheStandardInterfaces) {
  AddJob("intro", JobFile("intro", 3));
  ASSERT_EQ("OK", Activate("intro", 1));
  ASSERT_TRUE(kmard_->WaitForLog("Child on the Bus"));
  const std::string path = "/kyr/vel/kmard_intro/Object";
  auto xml = client_.Call("kyr.vel.kmard_intro", path, "org.freedesktop.DBus.Introspectable", "Introspect");
  ASSERT_TRUE(xml && !xml->error);
  EXPECT_NE(std::string::npos, xml->text.find("<method name=\"DeleteDLF\">\n"
                                              "   <arg name=\"job\" type=\"s\" direction=\"in\"/>\n"
                                              "   <arg name=\"also_current\" type=\"u\" direction=\"in\"/>\n"));
  EXPECT_EQ(std::string::npos, xml->text.find("<arg type="));
  EXPECT_EQ(std::string::npos, xml->text.find("<property"));
  auto ping = client_.Call("kyr.vel.kmard_intro", path, "org.freedesktop.DBus.Peer", "Ping");
  ASSERT_TRUE(ping);
  EXPECT_FALSE(ping->error);
  // Caller text reaches the log with its control characters escaped.
  CallJob("intro", "RequestDLF", {std::string("x\r\n01.01.70_00:00:00 forged\x01")});
  ASSERT_TRUE(kmard_->WaitForLog("Rec:x\\r\\n01.01.70_00:00:00 forged\\x01 ,Orig:intro!"));
  EXPECT_EQ(std::string::npos, kmard_->LogText().find("\n01.01.70_00:00:00 forged"));
  auto unknown = client_.Call("kyr.vel.kmard_intro", path, "kyr.vel.method", "NoSuchMethod", {}, Scaled(2s));
  ASSERT_TRUE(unknown);
  EXPECT_EQ("org.freedesktop.DBus.Error.UnknownMethod", unknown->text);
  // A job method called without its interface is not served.
  auto bare = client_.Call("kyr.vel.kmard_intro", path, "", "ReqMaxDatasetSize", {}, Scaled(2s));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->error);
  EXPECT_EQ("org.freedesktop.DBus.Error.UnknownMethod", bare->text);
  EXPECT_EQ(0u, CallJob("intro", "ReqMaxDatasetSize").find("OK;"));
  EXPECT_EQ("OK", Activate("intro", 0));
}

// A job process that does not end on SIGTERM (here: stopped) is killed after
// the stop's deadline; the stop answers as usual.
TEST_F(JobService, StopOfAStoppedJobProcessEndsInTime) {
  AddJob("stuck", JobFile("stuck", 3));
  ASSERT_EQ("OK", Activate("stuck", 1));
  ASSERT_TRUE(kmard_->WaitForLog("Child on the Bus"));
  const pid_t pid = JobPid("stuck");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, kill(pid, SIGSTOP));
  const auto sent = Clock::now();
  auto reply = client_.Call("kyr.vel.kmard", kDaemonPath, "kyr.vel.kmard", "ActivateLogJob",
                            {std::string("stuck"), uint32_t{0}}, Scaled(10s));
  ASSERT_TRUE(reply);
  EXPECT_LT(Clock::now() - sent, 5s + Scaled(1s));
  EXPECT_EQ("OK", reply->text);
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_NE(std::string::npos, kmard_->LogText().find("job stuck (pid " + std::to_string(pid) +
                                                      ") did not end within 5000 ms of SIGTERM: killed"));
  EXPECT_NE(std::string::npos, DlcText("stuck").find("ACTIVE=0"));
  EXPECT_EQ("OK", Activate("stuck", 1));
  EXPECT_EQ("OK", Activate("stuck", 0));
}

// ACTIVE cannot be written while the daemon may not write a file as large as the
// job file: a start is undone and refused, a stop says so and can be repeated.
TEST_F(JobService, UnwritableActiveFlagIsAnswered) {
  AddJob("flag", JobFile("flag", 3));
  const rlim_t small = DlcText("flag").size() - 1;
  auto limit = [&](rlim_t size) {
    const rlimit value{size, RLIM_INFINITY};
    ASSERT_EQ(0, prlimit(kmard_->process().pid(), RLIMIT_FSIZE, &value, nullptr));
  };
  limit(small);
  EXPECT_EQ("ERROR: ms32_StartDataLogger: Can't set ACTIVE flag", Activate("flag", 1));
  EXPECT_EQ("ERROR: ms32_StopDataLogger: No Data logger currently running", Activate("flag", 0));
  limit(RLIM_INFINITY);
  ASSERT_EQ("OK", Activate("flag", 1));
  const pid_t pid = JobPid("flag");
  limit(small);
  EXPECT_EQ("ERROR: ms32_StopDataLogger: Data logger stopped, but ACTIVE flag could not be written",
            Activate("flag", 0));
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_NE(std::string::npos, DlcText("flag").find("ACTIVE=1"));
  limit(RLIM_INFINITY);
  EXPECT_EQ("OK", Activate("flag", 0)) << "the flag is written by a second stop";
  EXPECT_NE(std::string::npos, DlcText("flag").find("ACTIVE=0"));
  EXPECT_EQ("OK", Activate("flag", 1));
  EXPECT_EQ("OK", Activate("flag", 0));
}

// Every csv dataset line (after the title) holds the same number of fields.
void ExpectWholeLines(const std::string& text) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(';', text.back());
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; ++lines) {
    const size_t next = text.find("\r\n", at + 2);
    const std::string line = text.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    EXPECT_EQ(3, std::count(line.begin(), line.end(), ';')) << line;
    at = next;
  }
  EXPECT_GE(lines, 1u);
}

TEST_F(JobService, ANewDaemonEndsTheJobsOfAKilledOne) {
  for (const char* job : {"one", "two"}) {
    AddJob(job, JobFile(job, 3, 10, 10));
    ASSERT_EQ("OK", Activate(job, 1));
  }
  ASSERT_TRUE(WaitForLines(Dlf("one"), 3));
  ASSERT_TRUE(WaitForLines(Dlf("two"), 3));
  const pid_t one = JobPid("one");
  const pid_t two = JobPid("two");
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  kmard_->process().Signal(SIGKILL);
  kmard_->process().Wait();
  ASSERT_TRUE(!ProcessGone(one) && !ProcessGone(two)) << "job processes outlive their daemon";
  fs::rename(dir_ / "kmard.log", dir_ / "first.log");

  client_.CollectSignals("kyr.vel.broadcast", "HELLO", std::chrono::milliseconds(100));  // the first daemon's
  kmard_ = std::make_unique<KmardProcess>(bus_, dir_);
  // Clients set their jobs up again at HELLO: by then the earlier jobs are gone.
  ASSERT_TRUE(client_.WaitForSignal("kyr.vel.broadcast", "HELLO"));
  EXPECT_TRUE(ProcessGone(one));
  EXPECT_TRUE(ProcessGone(two));
  ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
  const std::string log = kmard_->LogText();
  EXPECT_NE(std::string::npos,
            log.find("ended job process " + std::to_string(one) + " of an earlier daemon (kyr.vel.kmard_one)"));
  EXPECT_NE(std::string::npos,
            log.find("ended job process " + std::to_string(two) + " of an earlier daemon (kyr.vel.kmard_two)"));
  EXPECT_LT(log.rfind("of an earlier daemon"), log.find("kmard daemon started."));
  for (const char* job : {"one", "two"}) {
    EXPECT_NE(std::string::npos, DlcText(job).find("ACTIVE=0")) << job;
    ExpectWholeLines(ReadText(Dlf(job)));
    EXPECT_EQ("OK", client_.CallDaemon("SetTimeTrigger", {std::string(job), uint32_t{20}})) << job;
    EXPECT_EQ("OK", Activate(job, 1)) << job;
  }
  for (const char* job : {"one", "two"}) EXPECT_EQ("OK", Activate(job, 0));
}

// The data service takes its name but never answers: a call that needs it
// waits for it as long as a peer may take (the library's default reply
// timeout) and is then refused as before, while other calls are served and the
// watchdog keeps its period.
TEST(BoundedWaits, SilentDataServiceNeitherBlocksNorStarvesTheWatchdog) {
  PrivateBus bus;
  TempDir dir;
  SupervisorStandIn supervisor(bus);
  ASSERT_TRUE(supervisor.WaitReady());
  BusClient silent(bus.address());
  ASSERT_TRUE(silent.RequestName("kyr.vel.rumbad"));
  KmardProcess kmard(bus, dir, {"watchdog_interval=10"});
  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText();
  fs::create_directories(dir / "dlc");
  BusClient client(bus.address());
  for (const char* job : {"j", "k"}) {
    ASSERT_EQ("OK", client.CallDaemon("CreateLogJob", {std::string(job), 3u, 0u, 1u, std::string("c"), 100u}));
  }
  BusClient waiting(bus.address());
  MessagePtr call(dbus_message_new_method_call("kyr.vel.kmard", kDaemonPath, "kyr.vel.kmard", "AddLogVar"));
  AppendArgs(call.get(), {std::string("j"), std::string("vehicle"), std::string("dyn"), std::string("speed"), 0u});
  DBusPendingCall* raw = nullptr;
  ASSERT_TRUE(dbus_connection_send_with_reply(waiting.connection(), call.get(), &raw, DBUS_TIMEOUT_INFINITE));
  PendingCallPtr pending(raw);
  dbus_connection_flush(waiting.connection());

  // Other jobs are served while it waits, and the watchdog is triggered on its period.
  const std::string pid = "pid=" + std::to_string(kmard.process().pid()) + " ";
  const size_t before = supervisor.Records("TriggerWatchdog " + pid).size();
  ASSERT_TRUE(supervisor.WaitForRecords("TriggerWatchdog " + pid, before + 2, Scaled(15s)));
  EXPECT_EQ("OK", client.CallDaemon("SetTimeTrigger", {std::string("k"), 500u}));
  std::vector<long long> times;
  for (const std::string& record : supervisor.Records("TriggerWatchdog " + pid)) times.push_back(std::stoll(record));
  for (size_t i = 1; i < times.size(); ++i) {
    // Measured where the supervisor receives them: delivery under load may
    // shift one trigger by a few hundred milliseconds either way.
    EXPECT_GE(times[i] - times[i - 1], 5000 - Scaled(500ms).count()) << i;
    EXPECT_LE(times[i] - times[i - 1], 5000 + Scaled(1000ms).count()) << i;
  }

  // The timeout's error text is no base path: the variable is refused.
  ASSERT_TRUE(WaitFor(
      [&] {
        dbus_connection_read_write_dispatch(waiting.connection(), 100);
        return dbus_pending_call_get_completed(pending.get()) != 0;
      },
      40s));
  MessagePtr reply(dbus_pending_call_steal_reply(pending.get()));
  const std::vector<BusArg> args = ReadArgs(reply.get());
  ASSERT_EQ(1u, args.size());
  EXPECT_EQ(std::string("ERROR: gs32_logger_add_var_to_job: Received values are corrupted"),
            std::get<std::string>(args[0]));
  EXPECT_NE(std::string::npos, kmard.LogText().find("ms32_CheckDatapoolValues: Illegal BasePath"));
}

// A supervisor that never answers the registration: the daemon waits as long
// as a peer may take, logs the refusal, cancels what the supervisor may still
// register, and serves without watchdog.
TEST(BoundedWaits, SilentSupervisorAtStartUpIsLoggedAndCancelled) {
  PrivateBus bus;
  TempDir dir;
  SupervisorStandIn supervisor(bus, {"--unanswered", "RegisterWatchdog"});
  ASSERT_TRUE(supervisor.WaitReady());
  KmardProcess kmard(bus, dir, {"watchdog_interval=10"});
  ASSERT_TRUE(kmard.WaitForLog("kmard daemon started.", 40s)) << kmard.LogText();
  const std::string log = kmard.LogText();
  EXPECT_LT(log.find("kmard: watchdog registration refused or unanswered"), log.find("kmard daemon started."));
  const std::string pid = "pid=" + std::to_string(kmard.process().pid()) + " ";
  ASSERT_TRUE(supervisor.WaitForRecords("CancelWatchdog " + pid));
  EXPECT_EQ(1u, supervisor.Records("RegisterWatchdog name=kmard " + pid).size());
  EXPECT_TRUE(supervisor.Records("TriggerWatchdog " + pid).empty());
  BusClient client(bus.address());
  EXPECT_EQ("ERROR: gs32_logger_start_stop_datalogging: Start/Stop flag invalid",
            client.CallDaemon("ActivateLogJob", {std::string("x"), uint32_t{7}}));
}

// A supervisor that registers the daemon and its jobs but never answers a
// cancellation: each cancellation waits at most the bus-call timeout, so a job
// still ends of itself on its stop and the daemon finishes its shutdown.
class SilentCancellation : public JobsOnBus {
 protected:
  void SetUp() override {
    ASSERT_TRUE(supervisor_.WaitReady());
    StartAll({"watchdog_interval=10"});
  }
  static long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  }

  SupervisorStandIn supervisor_{bus_, {"--unanswered", "CancelWatchdog"}};
};

TEST_F(SilentCancellation, DelaysNeitherAJobStopNorTheDaemonShutdown) {
  AddJob("j", JobFile("j", 3));
  ASSERT_EQ("OK", Activate("j", 1));
  ASSERT_TRUE(kmard_->WaitForLog("Child on the Bus"));
  const pid_t job = JobPid("j");
  ASSERT_GT(job, 0);
  const std::string jobPid = "pid=" + std::to_string(job) + " ";
  ASSERT_TRUE(supervisor_.WaitForRecords("RegisterWatchdog name=kmard_j " + jobPid));

  auto sent = Clock::now();
  auto reply = client_.Call("kyr.vel.kmard", kDaemonPath, "kyr.vel.kmard", "ActivateLogJob",
                            {std::string("j"), uint32_t{0}}, 10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ("OK", reply->text);
  // The job waited out its cancellation, then ended by itself before the stop's
  // deadline would have it killed.
  EXPECT_GE(MsSince(sent), 2000);
  EXPECT_LT(MsSince(sent), (2s + Scaled(1500ms)).count());
  EXPECT_TRUE(ProcessGone(job));
  EXPECT_EQ(1u, supervisor_.Records("CancelWatchdog " + jobPid + "-> (unanswered)").size());
  EXPECT_EQ(std::string::npos, kmard_->LogText().find("did not end within")) << kmard_->LogText();

  const std::string daemonPid = "pid=" + std::to_string(kmard_->process().pid()) + " ";
  ASSERT_EQ(1u, supervisor_.Records("RegisterWatchdog name=kmard " + daemonPid).size());
  sent = Clock::now();
  kmard_->process().Signal(SIGTERM);
  EXPECT_EQ(0, kmard_->process().Wait(6s));
  EXPECT_LT(MsSince(sent), (2s + Scaled(1500ms)).count());
  EXPECT_EQ(1u, supervisor_.Records("CancelWatchdog " + daemonPid + "-> (unanswered)").size());
  // Its farewell follows the cancellation: the shutdown ran to its end.
  bool farewell = false;
  while (auto goodbye = client_.WaitForSignal("kyr.vel.broadcast", "GOODBYE", 2s)) {
    if ((farewell = goodbye->path == kDaemonPath)) break;
  }
  EXPECT_TRUE(farewell);
}

// The working folder of the static start is cleared only when it is safe: the
// daemon's current folder stays as it is.
class StaticStartGuard : public testing::TestWithParam<const char*> {};

TEST_P(StaticStartGuard, KeepsTheCurrentFolder) {
  PrivateBus bus;
  TempDir dir;
  fs::create_directories(dir / "cwd");
  WriteText(dir / "cwd/canary", "alive");
  fs::create_directories(dir / "static");
  const fs::path previous = fs::current_path();
  fs::current_path(dir / "cwd");
  KmardProcess kmard(bus, dir, {"StartUpConfiguration=TRUE", std::string("DlcFolderTmp=") + GetParam()});
  fs::current_path(previous);
  ASSERT_TRUE(kmard.WaitForLog("Static dataloggers are corrupted")) << kmard.LogText();
  EXPECT_NE(std::string::npos, kmard.LogText().find("RemoveTree: refused to remove '" + std::string(GetParam())));
  kmard.process().Signal(SIGTERM);
  EXPECT_EQ(0, kmard.process().Wait());
  EXPECT_EQ("alive", ReadText(dir / "cwd/canary"));
}

INSTANTIATE_TEST_SUITE_P(Daemon, StaticStartGuard, testing::Values(".", "./"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "dot" : "dotSlash");
                         });

// The shutdown's removal stays inside its folder: a working folder that is a
// link, or a path that leads outside through "..", leaves the target alone.
TEST(ShutdownGuard, NeitherLinksNorDotDotLeadOutside) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  WriteText(dir / "outside/canary", "alive");
  fs::create_directory_symlink(dir / "outside", dir / "link");
  fs::create_directories(dir / "dlc");
  for (const std::string& folder : {dir / "link", dir / "dlc/../outside"}) {
    fs::remove(dir / "kmard.log");
    PrivateBus bus;
    KmardProcess kmard(bus, dir, {"DlcFolderTmp=" + folder});
    ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText();
    kmard.process().Signal(SIGTERM);
    EXPECT_EQ(0, kmard.process().Wait());
    EXPECT_EQ("alive", ReadText(dir / "outside/canary")) << folder;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link"))) << "the link itself is removed";
}

}  // namespace
}  // namespace kmard::test
