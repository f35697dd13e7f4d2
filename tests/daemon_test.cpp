// The daemon process as a whole: command line, presence on the bus, dispatch
// of unknown messages, and the ways it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/bus_client.h"
#include "support/kmard_process.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kBanner = "kmard v2_03r4 - VEL datalogger daemon\nusage: kmard <config_file>\n";

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

// Each row runs the real binary with a bus address whose path does not exist, so no row can reach
// a bus. Both streams are compared whole, so a stray extra line on either stdout or stderr fails
// the row just as a wrong status does.
TEST_P(CommandLine, PrintsAndEndsWithStatusOne) {
  std::vector<std::string> argv{ProgramPath("kmard")};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  Process kmard(argv, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}});
  EXPECT_EQ(1, kmard.Wait());
  EXPECT_EQ(GetParam().out, kmard.Stdout());
  EXPECT_EQ(GetParam().err, kmard.Stderr());
}

// The rows show the single argument being searched for "-v" and "-h" anywhere in it, which is why
// "/etc/my-vars.conf" prints the version and "/etc/kmard-host.conf" the banner. Empty, blank-only
// and 600-character arguments go to stderr with a usage text that differs from the banner's. In
// "missingFile" the leading blank is stripped and everything from the next blank on is dropped
// before the path is tried. The lambda makes each row's name its gtest name.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(CommandLineCase{"noArgument", {}, kBanner, ""}, CommandLineCase{"version", {"-v"}, "v2_03r4\n", ""},
                    CommandLineCase{"versionBeforeExtraArgument", {"-v", "extra"}, "v2_03r4\n", ""},
                    CommandLineCase{"versionInsidePath", {"/etc/my-vars.conf"}, "v2_03r4\n", ""},
                    CommandLineCase{"helpInsidePath", {"/etc/kmard-host.conf"}, kBanner, ""},
                    CommandLineCase{"twoArguments", {"a", "b"}, kBanner, ""},
                    CommandLineCase{"emptyArgument", {""}, "", "usage: kmard <conf-file>\n"},
                    CommandLineCase{"blanksOnly", {"   "}, "", "usage: kmard <conf-file>\n"},
                    CommandLineCase{"pathTooLong", {std::string(600, 'x')}, "", "usage: kmard <conf-file>\n"},
                    CommandLineCase{"missingFile",
                                    {" /nonexistent/k.conf trailing"},
                                    "No valid config file '/nonexistent/k.conf'\n",
                                    ""}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// The log path lies in a folder that is never created, so opening it fails. Both complaint lines
// must appear on stdout, adjacent and in this order, before the status-1 exit.
TEST(StartUp, UnopenableLogFileEndsWithStatusOne) {
  TempDir dir;
  WriteText(dir / "k.conf", "Log_File=" + (dir / "missing/k.log") + "\n");
  Process kmard({ProgramPath("kmard"), dir / "k.conf"}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}});
  EXPECT_EQ(1, kmard.Wait());
  const std::string log = dir / "missing/k.log";
  EXPECT_NE(std::string::npos, kmard.Stdout().find("Can not open log file '" + log +
                                                   "' to write to.\n"
                                                   "Could not open log file: " +
                                                   log + "\n"));
}

// Without a Log_File entry the log goes to stdout. Failing to reach the bus is an ordinary
// shutdown here, with status 0.
TEST(StartUp, WithoutBusTheDaemonShutsDownWithStatusZero) {
  TempDir dir;
  WriteText(dir / "k.conf", "DlcFolderTmp=" + (dir / "dlc") + "\n");
  fs::create_directory(dir / "dlc");
  Process kmard({ProgramPath("kmard"), dir / "k.conf"}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}});
  EXPECT_EQ(0, kmard.Wait());
  EXPECT_NE(std::string::npos,
            kmard.Stdout().find("No log file entry found in config file -> send log msg to stdout\n"));
  EXPECT_TRUE(fs::exists(dir / "dlc")) << "a daemon without the bus name leaves the folder alone";
}

// Member order matters: bus_ is declared before client_, whose initializer reads bus_.address().
// Destruction runs in reverse, so kmard_ is gone before client_, dir_ and bus_.
class DaemonOnBus : public testing::Test {
 protected:
  void SetUp() override {
    // The match is added before the daemon is spawned so its startup HELLO cannot be missed; SetUp
    // consumes that HELLO, so later tests see only answers.
    client_.AddMatch("type='signal',interface='kyr.vel.broadcast'");
    kmard_ = std::make_unique<KmardProcess>(bus_, dir_);
    ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
    ASSERT_TRUE(client_.WaitForSignal("kyr.vel.broadcast", "HELLO"));
  }

  // Signals the daemon and returns its exit status once it has ended.
  int Stop(int signal) {
    kmard_->process().Signal(signal);
    return kmard_->process().Wait();
  }

  PrivateBus bus_;
  TempDir dir_;
  BusClient client_{bus_.address()};
  std::unique_ptr<KmardProcess> kmard_;
};

// The startup HELLO was already taken in SetUp, so both collected HELLOs are answers, one per
// WhoIsThere. The second request's extra arguments change nothing. Only the first answer's path
// and its four string arguments are checked.
TEST_F(DaemonOnBus, AnnouncesItselfAndAnswersEveryWhoIsThere) {
  client_.Emit("/kyr/vel/test/Object", "kyr.vel.broadcast", "WhoIsThere");
  client_.Emit("/kyr/vel/test/Object", "kyr.vel.broadcast", "WhoIsThere", {std::string("x"), uint32_t{3}});
  auto hellos = client_.CollectSignals("kyr.vel.broadcast", "HELLO", 1500ms);
  ASSERT_EQ(2u, hellos.size());
  const ReceivedSignal& hello = hellos[0];
  EXPECT_EQ("/kyr/vel/kmard/Object", hello.path);
  EXPECT_EQ((std::vector<BusArg>{std::string("kmard"), std::string("v2_03r4"), std::string("unknown"),
                                 std::string("system daemon providing datalogger functionality")}),
            hello.args);
  // The log names the connection's unique name on a line by itself.
  EXPECT_NE(std::string::npos, kmard_->LogText().find(" :1."));
}

// A HELLO from another path must provoke nothing. The WhoIsThere sent after it still has to be
// answered, which proves the daemon kept serving.
TEST_F(DaemonOnBus, IgnoresOtherServicesBroadcasts) {
  // Other services' broadcasts are ignored; the daemon keeps serving.
  client_.Emit("/kyr/vel/x/Object", "kyr.vel.broadcast", "HELLO", {std::string("x")});
  client_.Emit("/kyr/vel/x/Object", "kyr.vel.broadcast", "WhoIsThere");
  EXPECT_TRUE(client_.WaitForSignal("kyr.vel.broadcast", "HELLO"));
  EXPECT_TRUE(kmard_->process().Running());
}

// Methods are matched on interface and member only; arguments after the last one
// a handler reads are ignored.
TEST_F(DaemonOnBus, ServesItsMethodsOnAnyObjectPath) {
  // The folder must exist before the second call, which writes j.dlc into it. The argument-less
  // call shows that a refusal comes back as the reply's text, not as a bus error.
  fs::create_directories(dir_ / "dlc");
  auto empty = client_.Call("kyr.vel.kmard", "/some/where", "kyr.vel.kmard", "CreateLogJob");
  ASSERT_TRUE(empty);
  EXPECT_EQ("ERROR: ms32_GetDBusStringValue: DBUS message has no arguments", empty->text);
  auto created = client_.Call("kyr.vel.kmard", "/", "kyr.vel.kmard", "CreateLogJob",
                              {std::string("j"), 1u, 0u, 0u, std::string("c"), 100u, std::string("extra")});
  ASSERT_TRUE(created);
  EXPECT_EQ("OK", created->text);
  EXPECT_TRUE(fs::exists(dir_ / "dlc/j.dlc"));
}

// Exit status 0 and a GOODBYE from the daemon's own object path are expected. The folder is
// removed because its configured path contains /tmp/.
TEST_F(DaemonOnBus, SigtermSaysGoodbyeAndRemovesARunTimeFolder) {
  fs::create_directories(dir_ / "dlc");  // dir_ lies under /tmp/
  EXPECT_EQ(0, Stop(SIGTERM));
  auto goodbye = client_.WaitForSignal("kyr.vel.broadcast", "GOODBYE");
  ASSERT_TRUE(goodbye);
  EXPECT_EQ("/kyr/vel/kmard/Object", goodbye->path);
  EXPECT_FALSE(fs::exists(dir_ / "dlc"));
}

// The second instance ends with status 0 and leaves the shared folder in place, as a daemon
// without the bus name does. The first must still answer WhoIsThere afterwards.
TEST_F(DaemonOnBus, SecondInstanceEndsWithoutDisturbingTheFirst) {
  TempDir other;
  fs::create_directories(dir_ / "dlc");
  // The second instance shares the first one's working folder.
  KmardProcess second(bus_, other, {"DlcFolderTmp=" + (dir_ / "dlc")});
  EXPECT_EQ(0, second.process().Wait());
  EXPECT_TRUE(fs::exists(dir_ / "dlc"));
  client_.Emit("/kyr/vel/test/Object", "kyr.vel.broadcast", "WhoIsThere");
  EXPECT_TRUE(client_.WaitForSignal("kyr.vel.broadcast", "HELLO"));
  EXPECT_TRUE(kmard_->process().Running());
}

// SIGINT ends the daemon the same way as SIGTERM, with status 0 and a GOODBYE. The relative path
// "kept_dlc" holds neither /var/ nor /tmp/, so the folder survives.
TEST(DaemonShutdown, SigintKeepsAFolderOutsideRunTimeData) {
  PrivateBus bus;
  TempDir dir;
  BusClient client(bus.address());
  client.AddMatch("type='signal',interface='kyr.vel.broadcast'");
  // A folder whose configured path holds neither /var/ nor /tmp/: relative to
  // the daemon's working folder, which it inherits from here.
  fs::create_directories(dir / "kept_dlc");
  // The test's working folder is changed only around the spawn and restored straight after, so
  // later tests run from the original folder.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  KmardProcess kmard(bus, dir, {"DlcFolderTmp=kept_dlc"});
  fs::current_path(previous);
  ASSERT_TRUE(kmard.WaitUntilServing());
  kmard.process().Signal(SIGINT);
  EXPECT_EQ(0, kmard.process().Wait());
  EXPECT_TRUE(client.WaitForSignal("kyr.vel.broadcast", "GOODBYE"));
  EXPECT_TRUE(fs::exists(dir / "kept_dlc"));
}

// A lost bus is a failure (so that the unit restarts the daemon), said in the
// log; the shutdown's steps that need no bus still run.
TEST(DaemonShutdown, LosingTheBusEndsThroughTheShutdownWithAFailure) {
  TempDir dir;
  // The bus is held by a unique_ptr so it can be torn down while the daemon is still connected.
  auto bus = std::make_unique<PrivateBus>();
  KmardProcess kmard(*bus, dir);
  ASSERT_TRUE(kmard.WaitUntilServing());
  // The folder is created only after the daemon serves, under the temporary folder. Its removal
  // shows that the bus-free shutdown steps ran even though the connection was lost.
  fs::create_directories(dir / "dlc");
  bus.reset();
  EXPECT_EQ(1, kmard.process().Wait());
  EXPECT_FALSE(fs::exists(dir / "dlc"));
  EXPECT_NE(std::string::npos, kmard.LogText().find("kmard: bus connection lost: shutting down\n"));
}

}  // namespace
}  // namespace kmard::test
