// A start or stop that waits for its job process keeps the daemon serving:
// other calls are answered meanwhile, a call for the same job is answered
// after it, as a daemon that waited would have answered it.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bus/dbus_ptr.h"
#include "common/bus_names.h"
#include "common/job_rules.h"
#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

// Calls on one connection whose answers are noted in the order they arrive:
// the order the daemon sent them in.
class CallsInOrder {
 public:
  explicit CallsInOrder(const std::string& address) : client_(address) {}

  void Send(const std::string& label, const std::string& member, const std::vector<BusArg>& args) {
    MessagePtr call(
        dbus_message_new_method_call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", member.c_str()));
    AppendArgs(call.get(), args);
    DBusPendingCall* raw = nullptr;
    ASSERT_TRUE(dbus_connection_send_with_reply(client_.connection(), call.get(), &raw, DBUS_TIMEOUT_INFINITE));
    ASSERT_NE(nullptr, raw);
    calls_.push_back(std::make_unique<Call>(Call{label, PendingCallPtr(raw), this}));
    dbus_pending_call_set_notify(raw, Noted, calls_.back().get(), nullptr);
    dbus_connection_flush(client_.connection());
  }

  // Reads until count answers have come; false when they did not in time.
  bool WaitForAnswers(size_t count) {
    return WaitFor([&] {
      dbus_connection_read_write_dispatch(client_.connection(), 10);
      return answers_.size() >= count;
    });
  }
  // Reads what has come without waiting.
  void Read() {
    while (dbus_connection_read_write_dispatch(client_.connection(), 0) &&
           dbus_connection_get_dispatch_status(client_.connection()) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }

  // "label: text" in the order the answers came.
  const std::vector<std::string>& answers() const { return answers_; }

 private:
  struct Call {
    std::string label;
    PendingCallPtr pending;
    CallsInOrder* owner;
  };
  static void Noted(DBusPendingCall* pending, void* data) {
    Call* call = static_cast<Call*>(data);
    MessagePtr reply(dbus_pending_call_steal_reply(pending));
    std::vector<BusArg> args = reply ? ReadArgs(reply.get()) : std::vector<BusArg>{};
    const std::string* text = args.empty() ? nullptr : std::get_if<std::string>(&args[0]);
    call->owner->answers_.push_back(call->label + ": " + (text != nullptr ? *text : "<no text>"));
  }

  BusClient client_;
  std::vector<std::unique_ptr<Call>> calls_;
  std::vector<std::string> answers_;
};

// A socket at the first address of the bus that the daemon's job processes
// are given: it listens but never completes a connection, so a job process
// started while it is there waits in front of it, before it holds its bus
// name. The daemon itself connected before the gate was there and took the
// bus's own address, the next one.
class Gate {
 public:
  explicit Gate(std::string path) : path_(std::move(path)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 4) == 0;
  }
  ~Gate() { Close(); }
  bool bound() const { return bound_; }

  // Waits until a process connects: a job process stands at the gate.
  bool Arrived() {
    pollfd ready{listener_, POLLIN, 0};
    if (!WaitFor([&] { return poll(&ready, 1, 0) == 1; })) return false;
    arrived_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return arrived_ >= 0;
  }
  // Closes the gate on whoever stands there: that connection fails.
  void Close() {
    if (arrived_ >= 0) close(arrived_);
    if (listener_ >= 0) close(listener_);
    arrived_ = listener_ = -1;
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  int listener_ = -1;
  int arrived_ = -1;
  bool bound_ = false;
};

class PendingAnswers : public JobsOnBus {};

TEST_F(PendingAnswers, CallsAreServedWhileAStartWaitsForItsJobProcess) {
  // kmard again, with the gate's address before the bus's own.
  const std::string gatePath = dir_ / "gate";
  kmard_.reset();
  std::filesystem::remove(dir_ / "kmard.log");  // the new daemon's start is waited for
  kmard_ = std::make_unique<KmardProcess>(
      bus_, dir_, std::vector<std::string>{}, ProgramDir(),
      std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + gatePath + ";" + bus_.address()}});
  ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
  std::filesystem::create_directories(dir_ / "dlc");  // the first daemon's shutdown removed it
  AddJob("gated", JobFile("gated", 3));
  AddJob("other", JobFile("other", 3));
  Gate gate(gatePath);
  ASSERT_TRUE(gate.bound());

  CallsInOrder calls(bus_.address());
  calls.Send("start gated", "ActivateLogJob", {std::string("gated"), uint32_t{1}});
  ASSERT_TRUE(gate.Arrived()) << kmard_->LogText();
  // The start waits for its job process; a call for the same job waits behind
  // it, a call for another job is answered at once.
  calls.Send("stop gated", "ActivateLogJob", {std::string("gated"), uint32_t{0}});
  calls.Send("trigger other", "SetTimeTrigger", {std::string("other"), uint32_t{500}});
  ASSERT_TRUE(calls.WaitForAnswers(1));
  calls.Read();
  EXPECT_EQ(std::vector<std::string>{"trigger other: OK"}, calls.answers());
  // Another client is served as well.
  EXPECT_EQ("OK", client_.CallDaemon("SetTimeTrigger", {std::string("other"), uint32_t{700}}));

  // The job process cannot get on the bus: the start fails, and the stop finds no job.
  gate.Close();
  ASSERT_TRUE(calls.WaitForAnswers(3)) << kmard_->LogText();
  EXPECT_EQ((std::vector<std::string>{"trigger other: OK",
                                      "start gated: ERROR: ms32_StartDataLogger: Job process did not get on the bus",
                                      "stop gated: ERROR: ms32_StopDataLogger: No Data logger currently running"}),
            calls.answers());
  EXPECT_NE(std::string::npos, DlcText("gated").find("ACTIVE=0"));
  // The failed start left nothing behind: the job starts once the gate is gone.
  EXPECT_EQ("OK", Activate("gated", 1));
  EXPECT_EQ("OK", Activate("gated", 0));
}

TEST_F(PendingAnswers, CallsAreServedWhileAStopWaitsForItsJobProcess) {
  AddJob("held", JobFile("held", 3));
  AddJob("other", JobFile("other", 3));
  AddJob("spare", JobFile("spare", 3));
  ASSERT_EQ("OK", Activate("held", 1));
  const pid_t pid = JobPid("held");
  ASSERT_GT(pid, 0);
  // A stopped process cannot end on SIGTERM until it goes on.
  ASSERT_EQ(0, kill(pid, SIGSTOP));

  CallsInOrder calls(bus_.address());
  calls.Send("stop held", "ActivateLogJob", {std::string("held"), uint32_t{0}});
  calls.Send("start held", "ActivateLogJob", {std::string("held"), uint32_t{1}});
  calls.Send("start other", "ActivateLogJob", {std::string("other"), uint32_t{1}});
  ASSERT_TRUE(calls.WaitForAnswers(1));
  calls.Read();
  EXPECT_EQ(std::vector<std::string>{"start other: OK"}, calls.answers());
  EXPECT_EQ("OK", client_.CallDaemon("SetTimeTrigger", {std::string("spare"), uint32_t{700}}));

  ASSERT_EQ(0, kill(pid, SIGCONT));
  ASSERT_TRUE(calls.WaitForAnswers(3)) << kmard_->LogText();
  EXPECT_EQ((std::vector<std::string>{"start other: OK", "stop held: OK", "start held: OK"}), calls.answers());
  // It ended through its own exit sequence, not by SIGKILL.
  EXPECT_TRUE(kmard_->WaitForLog("I'm stopped: Loggerjob pid: " + std::to_string(pid) + ":"));
  EXPECT_EQ(std::string::npos, kmard_->LogText().find("killed"));
  EXPECT_EQ("OK", Activate("held", 0));
  EXPECT_EQ("OK", Activate("other", 0));
}

TEST_F(PendingAnswers, AStartWaitsForTheStopOfAJobFileWithTheSameLogJobName) {
  // Two job files with one LFJNAME: their processes take one bus name and one DLF file.
  AddJob("held", JobFile("held", 3));
  AddJob("twin", JobFile("held", 3));
  AddJob("spare", JobFile("spare", 3));
  ASSERT_EQ("OK", Activate("held", 1));
  const pid_t pid = JobPid("held");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, kill(pid, SIGSTOP));

  CallsInOrder calls(bus_.address());
  calls.Send("stop held", "ActivateLogJob", {std::string("held"), uint32_t{0}});
  calls.Send("start twin", "ActivateLogJob", {std::string("twin"), uint32_t{1}});
  calls.Send("start spare", "ActivateLogJob", {std::string("spare"), uint32_t{1}});
  // Another job is started meanwhile; the twin is not, while the first process
  // still holds the name (a start would have been forked before the spare's).
  ASSERT_TRUE(calls.WaitForAnswers(1)) << kmard_->LogText();
  calls.Read();
  EXPECT_EQ(std::vector<std::string>{"start spare: OK"}, calls.answers());
  EXPECT_EQ(std::string::npos, kmard_->LogText().find("Data Logger twin")) << kmard_->LogText();

  // Started once the first process has given the name up, as a daemon serving
  // one call after the other would have started it.
  ASSERT_EQ(0, kill(pid, SIGCONT));
  ASSERT_TRUE(calls.WaitForAnswers(3)) << kmard_->LogText();
  EXPECT_EQ((std::vector<std::string>{"start spare: OK", "stop held: OK", "start twin: OK"}), calls.answers())
      << kmard_->LogText();
  EXPECT_EQ("OK", Activate("twin", 0));
  EXPECT_EQ("OK", Activate("spare", 0));
}

// The data service answers GetBasePath only after 3 s, longer than the daemon
// once waited: the calls that need it get the answers they always got, once it
// has answered; calls for other jobs are served meanwhile.
class LateDataService : public JobsOnBus {
 protected:
  void SetUp() override { StartAll({}, {"--delay", "3000"}); }
};

TEST_F(LateDataService, AddLogVarAndAStartAreAnsweredOnceItAnswers) {
  AddJob("other", JobFile("other", 3));
  ASSERT_EQ("OK", client_.CallDaemon("CreateLogJob", {std::string("late"), 3u, 0u, 1u, std::string("c"), 20u}));
  CallsInOrder calls(bus_.address());
  calls.Send("add late", "AddLogVar",
             {std::string("late"), std::string("vehicle"), std::string("dyn"), std::string("speed"), 0u});
  calls.Send("trigger late", "SetTimeTrigger", {std::string("late"), uint32_t{500}});
  EXPECT_EQ("OK", client_.CallDaemon("SetTimeTrigger", {std::string("other"), uint32_t{700}}));
  calls.Read();
  EXPECT_TRUE(calls.answers().empty()) << "served while the data service takes its time";
  ASSERT_TRUE(calls.WaitForAnswers(2)) << kmard_->LogText();
  EXPECT_EQ((std::vector<std::string>{"add late: OK", "trigger late: OK"}), calls.answers());
  EXPECT_NE(std::string::npos, DlcText("late").find("NAME=speed"));

  calls.Send("start late", "ActivateLogJob", {std::string("late"), uint32_t{1}});
  EXPECT_EQ("OK", client_.CallDaemon("SetTimeTrigger", {std::string("other"), uint32_t{900}}));
  calls.Read();
  EXPECT_EQ(2u, calls.answers().size()) << "served while the start waits for the base path";
  ASSERT_TRUE(calls.WaitForAnswers(3)) << kmard_->LogText();
  EXPECT_EQ("start late: OK", calls.answers().back());
  EXPECT_EQ("OK", Activate("late", 0));
}

// The supervisor answers the registration only after 3 s: the daemon is fed
// from then on, and serves meanwhile what needs no finished start-up; its own
// methods wait for the start-up and are then answered in order.
TEST(LateSupervisor, TheDaemonIsFedOnceRegisteredAndServesMeanwhile) {
  PrivateBus bus;
  TempDir dir;
  SupervisorStandIn supervisor(bus, {"--delay", "3000"});
  ASSERT_TRUE(supervisor.WaitReady());
  KmardProcess kmard(bus, dir, {"watchdog_interval=10"});
  ASSERT_TRUE(supervisor.WaitForRecords("RegisterWatchdog name=kmard "));
  const std::string pid = "pid=" + std::to_string(kmard.process().pid()) + " ";

  CallsInOrder calls(bus.address());
  calls.Send("create", "CreateLogJob", {std::string("j"), 3u, 0u, 1u, std::string("c"), 100u});
  BusClient client(bus.address());
  const std::optional<Reply> introspection =
      client.Call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "org.freedesktop.DBus.Introspectable", "Introspect");
  ASSERT_TRUE(introspection);
  EXPECT_FALSE(introspection->error);
  EXPECT_EQ(std::string::npos, kmard.LogText().find("kmard daemon started.")) << "served before the start-up's end";

  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText();
  ASSERT_TRUE(calls.WaitForAnswers(1)) << kmard.LogText();
  EXPECT_EQ(std::vector<std::string>{"create: OK"}, calls.answers());
  ASSERT_TRUE(supervisor.WaitForRecords("TriggerWatchdog " + pid)) << kmard.LogText();
  EXPECT_EQ(std::string::npos, kmard.LogText().find("refused or unanswered"));
  EXPECT_TRUE(supervisor.Records("CancelWatchdog " + pid).empty());
}

// A shutdown while the supervisor has not answered: the registration is
// cancelled all the same, so the supervisor keeps none.
TEST(LateSupervisor, AShutdownBeforeItAnswersCancels) {
  PrivateBus bus;
  TempDir dir;
  SupervisorStandIn supervisor(bus, {"--delay", "3000"});
  ASSERT_TRUE(supervisor.WaitReady());
  KmardProcess kmard(bus, dir, {"watchdog_interval=10"});
  const std::string pid = "pid=" + std::to_string(kmard.process().pid()) + " ";
  ASSERT_TRUE(supervisor.WaitForRecords("RegisterWatchdog name=kmard " + pid));
  kmard.process().Signal(SIGTERM);
  EXPECT_EQ(0, kmard.process().Wait());
  ASSERT_TRUE(supervisor.WaitForRecords("CancelWatchdog " + pid));
  EXPECT_TRUE(supervisor.Records("TriggerWatchdog " + pid).empty());
}

// The supervisor answers every registration only after 3 s: a job process
// waits for its answer too, keeps the calls that come meanwhile for its loop,
// and is fed from then on.
class LateSupervisorOfJobs : public JobsOnBus {
 protected:
  void SetUp() override {
    ASSERT_TRUE(supervisor_.WaitReady());
    StartAll({"watchdog_interval=10"});
  }

  SupervisorStandIn supervisor_{bus_, {"--delay", "3000"}};
};

TEST_F(LateSupervisorOfJobs, AJobIsFedOnceRegisteredAndAnswersWhatCameMeanwhile) {
  AddJob("j", JobFile("j", 3));
  ASSERT_EQ("OK", Activate("j", 1));
  const pid_t pid = JobPid("j");
  ASSERT_GT(pid, 0);
  const std::string word = JobNameWord("j");
  const std::optional<Reply> size = client_.Call(BusNameOf(word), ObjectPathOf(word), kJobInterface,
                                                 "ReqMaxDatasetSize", {}, std::chrono::seconds(15));
  ASSERT_TRUE(size);
  EXPECT_EQ(0u, size->text.rfind("OK", 0)) << size->text;
  ASSERT_TRUE(supervisor_.WaitForRecords("TriggerWatchdog pid=" + std::to_string(pid) + " ")) << kmard_->LogText();
  EXPECT_EQ(std::string::npos, kmard_->LogText().find("Can't register WD")) << kmard_->LogText();
  EXPECT_EQ("OK", Activate("j", 0));
}

}  // namespace
}  // namespace kmard::test
