// The supervisor client against the stand-in supervisor, and the daemon's
// watchdog: registration, triggers every 5 seconds, cancellation at shutdown.
#include "bus/watchdog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/bus_client.h"
#include "support/kmard_process.h"
#include "support/standins.h"

namespace kmard::test {
namespace {

using namespace std::chrono_literals;

struct ClientCase {
  const char* name;
  std::vector<std::string> supervisorArgs;  // empty name: no supervisor on the bus
  bool supervisor;
  SupervisorResult registerResult;
  SupervisorResult cancelResult;
};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class SupervisorClient : public testing::TestWithParam<ClientCase> {};

constexpr SupervisorResult kOk = SupervisorResult::kOk;
constexpr SupervisorResult kRefused = SupervisorResult::kRefused;
constexpr SupervisorResult kNoArguments = SupervisorResult::kNoArguments;

TEST_P(SupervisorClient, AcceptsOnlyAnswersBeginningWithOK) {
  const ClientCase& c = GetParam();
  PrivateBus bus;
  std::unique_ptr<SupervisorStandIn> supervisor;
  if (c.supervisor) {
    supervisor = std::make_unique<SupervisorStandIn>(bus, c.supervisorArgs);
    ASSERT_TRUE(supervisor->WaitReady());
  }
  BusClient client(bus.address());
  BusContext context;
  context.connection = client.connection();
  context.name = "tester";
  context.watchdogCommand = "signal01.beep";
  context.watchdogInterval = 10;
  EXPECT_EQ(c.registerResult, ms32_RegisterWatchdog(&context));
  EXPECT_EQ(c.cancelResult, ms32_CancelWatchdog(&context));
  if (supervisor) {
    const std::string pid = " pid=" + std::to_string(getpid()) + " ";
    EXPECT_EQ(
        1u, supervisor->Records("RegisterWatchdog name=tester" + pid + "command=signal01.beep interval=10 -> ").size());
    EXPECT_EQ(1u, supervisor->Records("CancelWatchdog" + pid).size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SupervisorClient,
    testing::Values(ClientCase{"OK", {}, true, kOk, kOk}, ClientCase{"OKAY", {"--answer", "OKAY"}, true, kOk, kOk},
                    ClientCase{"lowerCase", {"--answer", "ok"}, true, kRefused, kRefused},
                    ClientCase{"other", {"--answer", "NOT OK"}, true, kRefused, kRefused},
                    ClientCase{"noArgument", {"--reply-form", "none"}, true, kNoArguments, kNoArguments},
                    ClientCase{"number", {"--reply-form", "number"}, true, kRefused, kRefused},
                    ClientCase{"noSupervisor", {}, false, kRefused, kRefused}),
    [](const testing::TestParamInfo<ClientCase>& info) { return std::string(info.param.name); });

TEST(SupervisorClient, TriggerCarriesThePidFromTheCallersPath) {
  PrivateBus bus;
  SupervisorStandIn supervisor(bus);
  ASSERT_TRUE(supervisor.WaitReady());
  BusClient client(bus.address());
  BusContext context;
  context.connection = client.connection();
  context.name = "tester";
  EXPECT_EQ(kOk, ms32_TriggerWatchdog(&context));
  EXPECT_TRUE(
      supervisor.WaitForRecords("TriggerWatchdog pid=" + std::to_string(getpid()) + " path=/kyr/vel/tester/Object"));
  EXPECT_EQ(SupervisorResult::kNoContext, ms32_TriggerWatchdog(nullptr));
  EXPECT_EQ(SupervisorResult::kNoContext, ms32_RegisterWatchdog(nullptr));
  EXPECT_EQ(SupervisorResult::kNoContext, ms32_CancelWatchdog(nullptr));
}

// The numbers a refused registration is logged with.
TEST(SupervisorClient, RegistrationResultsKeepTheirLoggedNumbers) {
  const std::pair<SupervisorResult, int32_t> cases[] = {
      {SupervisorResult::kOk, 0},       {SupervisorResult::kNoContext, -5},    {SupervisorResult::kNotBuilt, -9},
      {SupervisorResult::kRefused, -9}, {SupervisorResult::kNotSent, -2},      {SupervisorResult::kNoPendingCall, -4},
      {SupervisorResult::kNoReply, -1}, {SupervisorResult::kNoArguments, -10},
  };
  for (const auto& [result, number] : cases) EXPECT_EQ(number, RegisterStatusNumber(result)) << number;
}

TEST(SupervisorClient, TextsTheBusCannotCarryFailTheRegistration) {
  PrivateBus bus;
  SupervisorStandIn supervisor(bus);
  ASSERT_TRUE(supervisor.WaitReady());
  BusClient client(bus.address());
  BusContext context;
  context.connection = client.connection();
  context.watchdogInterval = 10;
  // A command from the configuration file that is not UTF-8, then a name word.
  for (const auto& [name, command] : {std::pair{"tester", "beep\xff"}, std::pair{"te\xffster", "beep"}}) {
    context.name = name;
    context.watchdogCommand = command;
    EXPECT_EQ(SupervisorResult::kNotBuilt, ms32_RegisterWatchdog(&context)) << name << " " << command;
  }
  context.name = "tester";
  EXPECT_EQ(kOk, ms32_CancelWatchdog(&context));
  EXPECT_TRUE(supervisor.Records("RegisterWatchdog").empty());
}

// Monotonic milliseconds at the start of a supervisor record.
long long RecordTime(const std::string& record) { return std::stoll(record); }

class DaemonWatchdog : public testing::Test {
 protected:
  // Makes sure the daemon has run a full cycle and that anything it sent the
  // supervisor before has reached it: a HELLO answered after the trigger check,
  // then a call of our own that the supervisor queues behind the daemon's messages.
  void SyncWithDaemon(SupervisorStandIn& supervisor) {
    BusClient client(bus.address());
    client.AddMatch("type='signal',interface='kyr.vel.broadcast',member='HELLO'");
    client.Emit("/kyr/vel/tester/Object", "kyr.vel.broadcast", "WhoIsThere");
    ASSERT_TRUE(client.WaitForSignal("kyr.vel.broadcast", "HELLO"));
    ASSERT_TRUE(
        client.Call("kyr.vel.gresd", "/kyr/vel/gresd/Object", "kyr.vel.gresd", "CancelWatchdog", {uint32_t{1}}));
    ASSERT_TRUE(supervisor.WaitForRecords("CancelWatchdog pid=1 "));
  }

  PrivateBus bus;
  TempDir dir;
};

TEST_F(DaemonWatchdog, RegistersTriggersEveryFiveSecondsAndCancelsAtShutdown) {
  SupervisorStandIn supervisor(bus);
  ASSERT_TRUE(supervisor.WaitReady());
  KmardProcess kmard(bus, dir, {"watchdog_interval=10", "CMDOnWatchdog=beep.cmd"});
  const std::string pid = "pid=" + std::to_string(kmard.process().pid());
  ASSERT_TRUE(supervisor.WaitForRecords("RegisterWatchdog name=kmard " + pid + " command=beep.cmd interval=10"))
      << supervisor.process().Stdout() << kmard.LogText();
  ASSERT_TRUE(supervisor.WaitForRecords("TriggerWatchdog " + pid + " path=/kyr/vel/kmard/Object", 2));
  const auto registration = supervisor.Records("RegisterWatchdog");
  const auto triggers = supervisor.Records("TriggerWatchdog");
  // The first right after start-up, the next 5 seconds later (the bus is idle).
  EXPECT_LT(RecordTime(triggers[0]) - RecordTime(registration[0]), 1000);
  const long long gap = RecordTime(triggers[1]) - RecordTime(triggers[0]);
  // Measured where the supervisor receives them: allow for delivery.
  EXPECT_GE(gap, 5000 - Scaled(500ms).count());
  EXPECT_LT(gap, 6500);

  kmard.process().Signal(SIGTERM);
  EXPECT_EQ(0, kmard.process().Wait());
  EXPECT_EQ(1u, supervisor.Records("CancelWatchdog " + pid + " ").size());
}

// Method calls served while the daemon waits for its next trigger never bring
// that trigger forward: with a call about every second, triggers stay at least
// the period apart (as the supervisor receives them, with room for delivery).
TEST_F(DaemonWatchdog, MethodCallsDoNotBringTriggersForward) {
  SupervisorStandIn supervisor(bus);
  ASSERT_TRUE(supervisor.WaitReady());
  KmardProcess kmard(bus, dir, {"watchdog_interval=10"});
  const std::string trigger = "TriggerWatchdog pid=" + std::to_string(kmard.process().pid()) + " ";
  ASSERT_TRUE(supervisor.WaitForRecords(trigger)) << kmard.LogText();
  BusClient client(bus.address());
  constexpr size_t kTriggers = 3;
  for (int call = 0; call < 60 && supervisor.Records(trigger).size() < kTriggers; ++call) {
    ASSERT_TRUE(client.Call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "org.freedesktop.DBus.Properties", "Get",
                            {std::string("kyr.vel.kmard"), std::string("Version")}));
    // The next call once a second has passed or a trigger came.
    supervisor.WaitForRecords(trigger, supervisor.Records(trigger).size() + 1, 1s);
  }
  const auto triggers = supervisor.Records(trigger);
  ASSERT_GE(triggers.size(), kTriggers);
  for (size_t i = 1; i < triggers.size(); ++i) {
    // Delivery under load may shift one trigger by a few hundred milliseconds;
    // a trigger brought forward by a call came a whole second or more early.
    EXPECT_GE(RecordTime(triggers[i]) - RecordTime(triggers[i - 1]), 5000 - Scaled(500ms).count())
        << triggers[i - 1] << " / " << triggers[i];
  }
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> supervisorArgs;
  bool supervisorFromStart;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedRegistration : public DaemonWatchdog, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedRegistration, LeavesTheDaemonServingWithoutTriggers) {
  const RefusalCase& c = GetParam();
  std::unique_ptr<SupervisorStandIn> supervisor;
  if (c.supervisorFromStart) {
    supervisor = std::make_unique<SupervisorStandIn>(bus, c.supervisorArgs);
    ASSERT_TRUE(supervisor->WaitReady());
  }
  KmardProcess kmard(bus, dir, {"watchdog_interval=10"});
  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText() << kmard.process().Stdout() << kmard.process().Stderr();
  if (!supervisor) {
    supervisor = std::make_unique<SupervisorStandIn>(bus, c.supervisorArgs);
    ASSERT_TRUE(supervisor->WaitReady());
  }
  SyncWithDaemon(*supervisor);
  EXPECT_TRUE(supervisor->Records("TriggerWatchdog").empty());
  EXPECT_EQ(c.supervisorFromStart ? 1u : 0u, supervisor->Records("RegisterWatchdog").size());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRegistration,
                         testing::Values(RefusalCase{"lowerCaseAnswer", {"--register-answer", "ok"}, true},
                                         RefusalCase{"noSupervisor", {}, false}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(DaemonWatchdog, IntervalZeroSendsOnlyTheCancellation) {
  SupervisorStandIn supervisor(bus);
  ASSERT_TRUE(supervisor.WaitReady());
  KmardProcess kmard(bus, dir, {"watchdog_interval=0"});
  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText() << kmard.process().Stdout() << kmard.process().Stderr();
  SyncWithDaemon(supervisor);
  kmard.process().Signal(SIGTERM);
  EXPECT_EQ(0, kmard.process().Wait());
  EXPECT_TRUE(supervisor.Records("RegisterWatchdog").empty());
  EXPECT_TRUE(supervisor.Records("TriggerWatchdog").empty());
  EXPECT_EQ(1u, supervisor.Records("CancelWatchdog pid=" + std::to_string(kmard.process().pid()) + " ").size());
}

}  // namespace
}  // namespace kmard::test
