// The system bus policy shipped in packaging/: only the daemon's user owns the
// daemon's and the jobs' names; members of the group kmard may call their
// methods, other users may not, and keep everything else they may do on the bus.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/bus_names.h"
#include "support/bus_client.h"
#include "support/private_bus.h"

namespace kmard::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// Runs body as the user nobody with the supplementary groups in a child
// process; returns its exit status.
int RunAsNobody(const std::function<int()>& body, const std::vector<gid_t>& groups = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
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

bool Refused(const std::optional<Reply>& r) {
  return r && r->error && r->text == "org.freedesktop.DBus.Error.AccessDenied";
}

TEST_F(BusPolicy, OnlyRootOwnsTheDaemonAndJobNames) {
  EXPECT_EQ(0, RunAsNobody([&] {
              BusClient other(bus_.address());
              return other.RequestName("kyr.vel.kmard") || other.RequestName("kyr.vel.kmard_trip") ||
                             other.RequestName(JobPolicyNameOf("trip"))
                         ? 1
                         : 0;
            }));
  BusClient root(bus_.address());
  EXPECT_TRUE(root.RequestName("kyr.vel.kmard"));
  EXPECT_TRUE(root.RequestName("kyr.vel.kmard_trip"));
  EXPECT_TRUE(root.RequestName(JobPolicyNameOf("trip")));
  // Names outside the device's name space stay closed to root too.
  EXPECT_FALSE(root.RequestName("org.example.Other"));
  EXPECT_FALSE(root.RequestName("kyr.other"));
}

// Every interface a caller needs, on the daemon and on a job.
TEST_F(BusPolicy, MembersOfGroupKmardCallTheDaemonAndItsJobs) {
  const group* kmard = getgrnam("kmard");
  ASSERT_NE(nullptr, kmard) << "the test run's fixture creates the group kmard";
  // The daemon and a job on connections of their own, as they run.
  BusClient daemon(bus_.address());
  ASSERT_TRUE(daemon.RequestName("kyr.vel.kmard"));
  BusClient job(bus_.address());
  ASSERT_TRUE(job.RequestName("kyr.vel.kmard_trip"));
  ASSERT_TRUE(job.RequestName(JobPolicyNameOf("trip")));
  struct Case {
    const char* destination;
    const char* path;
    const char* interface;
    const char* member;
  };
  const Case cases[] = {
      {"kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", "ActivateLogJob"},
      {"kyr.vel.kmard", "/kyr/vel/kmard/Object", "org.freedesktop.DBus.Introspectable", "Introspect"},
      {"kyr.vel.kmard", "/kyr/vel/kmard/Object", "org.freedesktop.DBus.Peer", "Ping"},
      {"kyr.vel.kmard", "/kyr/vel/kmard/Object", "org.freedesktop.DBus.Properties", "GetAll"},
      {"kyr.vel.kmard_trip", "/kyr/vel/kmard_trip/Object", "kyr.vel.method", "RequestDLF"},
      {"kyr.vel.kmard_trip", "/kyr/vel/kmard_trip/Object", "org.freedesktop.DBus.Introspectable", "Introspect"},
      {"kyr.vel.kmard_trip", "/kyr/vel/kmard_trip/Object", "org.freedesktop.DBus.Peer", "Ping"},
  };
  for (const Case& c : cases) {
    // Members get through (and stay unanswered by this silent owner); others are refused.
    EXPECT_EQ(0, RunAsNobody(
                     [&] {
                       return Refused(
                           BusClient(bus_.address()).Call(c.destination, c.path, c.interface, c.member, {}, 300ms));
                     },
                     {kmard->gr_gid}))
        << c.destination << " " << c.interface;
    EXPECT_EQ(1, RunAsNobody([&] {
                return Refused(BusClient(bus_.address()).Call(c.destination, c.path, c.interface, c.member, {}, 2s));
              }))
        << c.destination << " " << c.interface;
  }
  // The daemon's interface is open on the daemon only.
  EXPECT_EQ(1, RunAsNobody(
                   [&] {
                     BusClient member(bus_.address());
                     return Refused(member.Call("kyr.vel.kmard_trip", "/kyr/vel/kmard_trip/Object", "kyr.vel.kmard",
                                                "ActivateLogJob", {}, 2s));
                   },
                   {kmard->gr_gid}));
}

// The file opens kmard and nothing else: another service of the device, or one
// that holds a job's name without the job's name below the daemon's, stays
// closed to members as it is to everyone else.
TEST_F(BusPolicy, MembersReachNoOtherServiceOfTheDevice) {
  const group* kmard = getgrnam("kmard");
  ASSERT_NE(nullptr, kmard) << "the test run's fixture creates the group kmard";
  BusClient other(bus_.address());
  ASSERT_TRUE(other.RequestName("kyr.vel.other"));
  BusClient nameOnly(bus_.address());
  ASSERT_TRUE(nameOnly.RequestName("kyr.vel.kmard_trip"));
  const struct {
    const char* destination;
    const char* interface;
    const char* member;
  } cases[] = {
      {"kyr.vel.other", "kyr.vel.method", "RequestDLF"},
      {"kyr.vel.other", "org.freedesktop.DBus.Introspectable", "Introspect"},
      {"kyr.vel.other", "org.freedesktop.DBus.Peer", "Ping"},
      {"kyr.vel.kmard_trip", "kyr.vel.method", "RequestDLF"},
      {"kyr.vel.kmard_trip", "org.freedesktop.DBus.Peer", "Ping"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(1, RunAsNobody(
                     [&] {
                       return Refused(BusClient(bus_.address())
                                          .Call(c.destination, "/kyr/vel/other/Object", c.interface, c.member, {}, 2s));
                     },
                     {kmard->gr_gid}))
        << c.destination << " " << c.interface;
  }
}

TEST_F(BusPolicy, OtherUsersCannotCallTheDaemonOrItsJobs) {
  BusClient daemon(bus_.address());
  ASSERT_TRUE(daemon.RequestName("kyr.vel.kmard"));
  ASSERT_TRUE(daemon.RequestName("kyr.vel.kmard_trip"));
  ASSERT_TRUE(daemon.RequestName(JobPolicyNameOf("trip")));
  auto refused = Refused;
  EXPECT_EQ(0, RunAsNobody([&] {
              BusClient other(bus_.address());
              bool daemonRefused = refused(other.Call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard",
                                                      "CreateLogJob", {std::string("x")}, 2s));
              bool jobRefused = refused(other.Call("kyr.vel.kmard_trip", "/kyr/vel/kmard_trip/Object", "kyr.vel.method",
                                                   "RequestDLF", {}, 2s));
              return daemonRefused && jobRefused ? 0 : 1;
            }));
  // Root's call goes through (and stays unanswered by this silent owner).
  BusClient root(bus_.address());
  EXPECT_FALSE(refused(
      root.Call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", "CreateLogJob", {std::string("x")}, 500ms)));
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

  // The daemon's HELLO and GOODBYE reach other users.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    BusClient other(bus_.address());
    other.AddMatch("type='signal',interface='kyr.vel.broadcast'");
    // The match is in place once the bus has answered a later call.
    if (!other.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "", "GetId")) _exit(101);
    if (write(ready[1], "x", 1) != 1) _exit(102);
    _exit(other.WaitForSignal("kyr.vel.broadcast", "HELLO") && other.WaitForSignal("kyr.vel.broadcast", "GOODBYE") ? 0
                                                                                                                   : 1);
  }
  close(ready[1]);
  char byte;
  EXPECT_EQ(1, read(ready[0], &byte, 1));
  close(ready[0]);
  daemon.Emit("/kyr/vel/kmard/Object", "kyr.vel.broadcast", "HELLO");
  daemon.Emit("/kyr/vel/kmard/Object", "kyr.vel.broadcast", "GOODBYE");
  int raw = 0;
  waitpid(pid, &raw, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
}

}  // namespace
}  // namespace kmard::test
