// The system bus policy shipped in packaging/: only the daemon's user owns the
// daemon's and the jobs' names; other users may not call their methods, and keep
// everything else they may do on the bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/bus_client.h"
#include "support/private_bus.h"

namespace kmard::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// Runs body as the user nobody in a child process; returns its exit status.
int RunAsNobody(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    int status = 101;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 102;
}

class BusPolicy : public testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Let other users reach the bus socket.
    std::string socket = bus_.address().substr(std::string("unix:path=").size());
    chmod(socket.substr(0, socket.rfind('/')).c_str(), 0755);
  }
  // The system bus's own defaults (no name owned, no method called unless a
  // policy allows it), then the shipped file.
  PrivateBus bus_{
      "<policy context=\"default\"><deny own=\"*\"/><deny send_type=\"method_call\"/>"
      "<allow send_destination=\"org.freedesktop.DBus\"/></policy>"
      "<include>" PACKAGING_DIR "/kyr.vel.kmard.conf</include>"};
};

TEST_F(BusPolicy, OnlyRootOwnsTheDaemonAndJobNames) {
  EXPECT_EQ(0, RunAsNobody([&] {
              BusClient other(bus_.address());
              return other.RequestName("kyr.vel.kmard") || other.RequestName("kyr.vel.kmard_trip") ? 1 : 0;
            }));
  BusClient root(bus_.address());
  EXPECT_TRUE(root.RequestName("kyr.vel.kmard"));
  EXPECT_TRUE(root.RequestName("kyr.vel.kmard_trip"));
}

TEST_F(BusPolicy, OtherUsersCannotCallTheDaemonOrItsJobs) {
  BusClient daemon(bus_.address());
  ASSERT_TRUE(daemon.RequestName("kyr.vel.kmard"));
  ASSERT_TRUE(daemon.RequestName("kyr.vel.kmard_trip"));
  auto refused = [](const std::optional<Reply>& r) {
    return r && r->error && r->text == "org.freedesktop.DBus.Error.AccessDenied";
  };
  EXPECT_EQ(0, RunAsNobody([&] {
              BusClient other(bus_.address());
              bool daemonRefused = refused(other.Call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard",
                                                      "CreateLogJob", {std::string("x")}, 2s));
              bool jobRefused = refused(other.Call("kyr.vel.kmard_trip", "/kyr/vel/kmard_trip/Object",
                                                   "kyr.vel.method", "RequestDLF", {}, 2s));
              return daemonRefused && jobRefused ? 0 : 1;
            }));
  // Root's call goes through (and stays unanswered by this silent owner).
  BusClient root(bus_.address());
  EXPECT_FALSE(refused(root.Call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", "CreateLogJob",
                                 {std::string("x")}, 500ms)));
}

// The file must not narrow what other users may do elsewhere on the bus.
TEST_F(BusPolicy, OtherUsersKeepTheirBroadcastsAndOtherCalls) {
  BusClient daemon(bus_.address());
  ASSERT_TRUE(daemon.RequestName("kyr.vel.kmard"));
  daemon.AddMatch("type='signal',interface='kyr.vel.broadcast'");
  EXPECT_EQ(0, RunAsNobody([&] {
              BusClient other(bus_.address());
              other.Emit("/kyr/vel/other/Object", "kyr.vel.broadcast", "WhoIsThere");
              // A call without interface to a service that allows it.
              auto id = other.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "", "GetId");
              return id && !id->error ? 0 : 1;
            }));
  EXPECT_TRUE(daemon.WaitForSignal("kyr.vel.broadcast", "WhoIsThere"));
}

}  // namespace
}  // namespace kmard::test
