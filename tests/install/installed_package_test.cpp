// The packages as they install: built and unpacked into a staging root once per
// test run (fixture kmard_installed), checked file by file, and run from there on
// a bus that denies whatever the shipped policy does not allow.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/bus_client.h"
#include "support/jobs_fixture.h"
#include "support/private_bus.h"
#include "support/process.h"
#include "support/standins.h"
#include "testutil/temp_dir.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

std::string Staged(const std::string& path) { return KMARD_STAGE_ROOT + path; }

// The full path of a program found on PATH; "" when there is none.
std::string FindProgram(const std::string& name) {
  std::istringstream path(getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');) {
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return "";
}

struct Finished {
  int status = -1;     // exit status, 128 + signal, -1 when it had to be killed
  std::string output;  // standard output and error
};

// Runs argv[0] (a full path) with env added, as user uid with the supplementary
// groups groups when uid is not 0, and waits for its end.
Finished RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, uid_t uid = 0,
                    const std::vector<gid_t>& groups = {}) {
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string outPath = dir / "output";
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(out, 2);
    if (uid != 0 && (setgroups(groups.size(), groups.data()) != 0 || setgid(kNobody) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out);
  Finished result;
  int raw = 0;
  if (!WaitFor([&] { return waitpid(pid, &raw, WNOHANG) == pid; }, 60s)) {
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
  } else {
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  result.output = ReadText(outPath);
  return result;
}

// Value of the first line "key=..." of a unit or configuration text.
std::vector<std::string> Values(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, key.size() + 1, key + "=") == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

TEST(InstalledFiles, EveryFileLiesWhereTheSystemLooksForIt) {
  const std::string man = KMARD_FULL_MANDIR;
  for (const std::string& path : std::vector<std::string>{
           KMARD_FULL_SBINDIR "/kmard", KMARD_FULL_BINDIR "/kmardctl", KMARD_FULL_BINDIR "/dlfdump",
           KMARD_FULL_SYSCONFDIR "/kmard.conf", KMARD_DBUS_POLICY_DIR "/kyr.vel.kmard.conf",
           KMARD_SYSTEMD_UNIT_DIR "/kmard.service", KMARD_SYSUSERS_DIR "/kmard.conf", KMARD_TMPFILES_DIR "/kmard.conf",
           KMARD_LOGROTATE_DIR "/kmard", KMARD_BASH_COMPLETION_DIR "/kmardctl", man + "/man8/kmard.8.gz",
           man + "/man5/kmard.conf.5.gz", man + "/man1/kmardctl.1.gz", man + "/man1/dlfdump.1.gz"}) {
    EXPECT_TRUE(fs::is_regular_file(Staged(path))) << path;
  }
  // The unit starts the installed daemon on the installed configuration.
  const std::string unit = ReadText(Staged(KMARD_SYSTEMD_UNIT_DIR "/kmard.service"));
  EXPECT_EQ(Values(unit, "ExecStart"),
            std::vector<std::string>{KMARD_FULL_SBINDIR "/kmard " KMARD_FULL_SYSCONFDIR "/kmard.conf"});
  EXPECT_EQ(ReadText(Staged(KMARD_FULL_SYSCONFDIR "/kmard.conf")), ReadText(PACKAGING_DIR "/kmard.conf"));
}

// The package's daemon logs to the journal, with priorities; its unit passes
// standard error there too, for the lines of a host without the journal's socket.
TEST(InstalledFiles, ThePackageLogsToTheJournal) {
  const std::string config = ReadText(Staged(KMARD_FULL_SYSCONFDIR "/kmard.conf"));
  const std::string unit = ReadText(Staged(KMARD_SYSTEMD_UNIT_DIR "/kmard.service"));
  EXPECT_EQ(std::vector<std::string>{"journal"}, Values(config, "LogTarget"));
  EXPECT_EQ(std::vector<std::string>{"journal"}, Values(unit, "StandardError"));
  EXPECT_EQ(std::vector<std::string>{"yes"}, Values(unit, "SyslogLevelPrefix"));
}

// The folders of the example configuration: writable under the unit's file
// system protection where the daemon writes; made by the tmpfiles entry where
// every host has a place for them, while the device's own folders (the flash's
// log folder, the static job files) are left to the device.
TEST(InstalledFiles, TheUnitAndTheTmpfilesEntryCoverTheFoldersOfTheExampleConfiguration) {
  const std::string config = ReadText(Staged(KMARD_FULL_SYSCONFDIR "/kmard.conf"));
  const std::string unit = ReadText(Staged(KMARD_SYSTEMD_UNIT_DIR "/kmard.service"));
  std::vector<std::string> writable;
  for (const std::string& line : Values(unit, "ReadWritePaths")) {
    std::istringstream words(line);
    // "-": a path the unit starts without when it is missing.
    for (std::string word; words >> word;) writable.push_back(word[0] == '-' ? word.substr(1) : word);
  }
  for (const std::string& logs : Values(unit, "LogsDirectory")) writable.push_back("/var/log/" + logs);
  // /var/run is a link to /run.
  auto real = [](std::string path) {
    if (path.compare(0, 9, "/var/run/") == 0) path.erase(0, 4);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  };
  auto covered = [&](const std::string& folder) {
    for (const std::string& w : writable) {
      if (folder == w || folder.compare(0, w.size() + 1, w + "/") == 0) return true;
    }
    return false;
  };
  const std::string logFolder = fs::path(Values(config, "Log_File").at(0)).parent_path();
  for (const std::string& folder : std::vector<std::string>{real(Values(config, "DlcFolderTmp").at(0)),
                                                            real(Values(config, "DlfFolder").at(0)), logFolder}) {
    EXPECT_TRUE(covered(folder)) << folder << " is not writable for the service";
  }

  const std::string tmpfiles = FindProgram("systemd-tmpfiles");
  if (tmpfiles.empty()) GTEST_SKIP() << "systemd-tmpfiles is not installed: the tmpfiles entry is not tried";
  TempDir root;
  fs::create_directories(root / KMARD_TMPFILES_DIR);
  fs::copy_file(Staged(KMARD_TMPFILES_DIR "/kmard.conf"), root / KMARD_TMPFILES_DIR "/kmard.conf");
  Finished made = RunProgram({tmpfiles, "--root=" + root.path(), "--create"}, {});
  EXPECT_EQ(0, made.status) << made.output;
  struct Folder {
    std::string path;
    bool made;
  };
  for (const Folder& folder : std::vector<Folder>{{real(Values(config, "DlcFolderTmp").at(0)), true},
                                                  {logFolder, true},
                                                  {real(Values(config, "DlfFolder").at(0)), false},
                                                  {real(Values(config, "DlcFolderStatic").at(0)), false}}) {
    EXPECT_EQ(folder.made, fs::is_directory(root / folder.path))
        << folder.path << (folder.made ? " is not made" : " is made on every host") << " by the tmpfiles entry";
  }
  // Nothing of the device's flash or /opt at all.
  EXPECT_FALSE(fs::exists(root / "mnt/mtdblock0"));
  EXPECT_FALSE(fs::exists(root / "opt/vel"));
}

TEST(InstalledFiles, SysusersEntryCreatesTheGroupOfTheBusPolicy) {
  const std::string sysusers = FindProgram("systemd-sysusers");
  if (sysusers.empty()) GTEST_SKIP() << "systemd-sysusers is not installed: the sysusers entry is not tried";
  TempDir root;
  fs::create_directories(root / KMARD_SYSUSERS_DIR);
  fs::create_directories(root / "etc");
  fs::copy_file(Staged(KMARD_SYSUSERS_DIR "/kmard.conf"), root / KMARD_SYSUSERS_DIR "/kmard.conf");
  Finished made = RunProgram({sysusers, "--root=" + root.path()}, {});
  EXPECT_EQ(0, made.status) << made.output;
  EXPECT_EQ(0u, ReadText(root / "etc/group").find("kmard:x:")) << ReadText(root / "etc/group");
  EXPECT_NE(std::string::npos, ReadText(Staged(KMARD_DBUS_POLICY_DIR "/kyr.vel.kmard.conf")).find("group=\"kmard\""));
}

// systemd-analyze verify on the staged tree, with the host's own units beside it
// (the targets and dbus.socket the unit depends on) and the staged man pages.
TEST(InstalledFiles, SystemdAcceptsTheUnit) {
  const std::string analyze = FindProgram("systemd-analyze");
  std::string hostUnits;
  for (const char* dir : {"/usr/lib/systemd/system", "/lib/systemd/system"}) {
    if (fs::exists(std::string(dir) + "/sysinit.target")) hostUnits = dir;
  }
  if (analyze.empty() || hostUnits.empty()) GTEST_SKIP() << "systemd is not installed: the unit is not verified";
  TempDir root;
  fs::copy(KMARD_STAGE_ROOT, root.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::create_directories(root / "lib/systemd");
  fs::copy(hostUnits, root / "lib/systemd/system", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  Finished verified = RunProgram({analyze, "verify", "--root=" + root.path(), "kmard.service"},
                                 {{"MANPATH", root / KMARD_FULL_MANDIR}, {"SYSTEMD_LOG_COLOR", "0"}});
  EXPECT_EQ(0, verified.status) << verified.output;
  EXPECT_EQ("", verified.output);
}

// systemd's own rating of the unit's confinement: exposure 4.0 at most.
TEST(InstalledFiles, SystemdRatesTheUnitsExposureAtMostFour) {
  const std::string analyze = FindProgram("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd is not installed: the unit is not rated";
  Finished rated = RunProgram({analyze, "security", "--offline=true", "--threshold=40", "--no-pager",
                               Staged(KMARD_SYSTEMD_UNIT_DIR "/kmard.service")},
                              {{"SYSTEMD_LOG_COLOR", "0"}, {"SYSTEMD_COLORS", "0"}});
  EXPECT_EQ(0, rated.status) << rated.output;
}

// The staged daemon as root on a bus with the system bus's defaults (no name
// owned, no method called unless a policy allows it) and the staged policy.
class InstalledService : public testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run the daemon and act as other users";
    const group* kmard = getgrnam("kmard");
    ASSERT_NE(nullptr, kmard) << "the test run's fixture creates the group kmard";
    kmardGroup_ = kmard->gr_gid;
    bus_ = std::make_unique<PrivateBus>(
        "<policy context=\"default\"><deny own=\"*\"/><deny send_type=\"method_call\"/>"
        "<allow send_destination=\"org.freedesktop.DBus\"/></policy>"
        // The stand-in data service's own policy.
        "<policy user=\"root\"><allow own=\"kyr.vel.rumbad\"/><allow send_destination=\"kyr.vel.rumbad\"/></policy>"
        "<includedir>" KMARD_STAGE_ROOT KMARD_DBUS_POLICY_DIR "</includedir>");
    // Other users reach the bus socket, the log files and the fetch folder.
    const std::string socket = bus_->address().substr(std::string("unix:path=").size());
    chmod(socket.substr(0, socket.rfind('/')).c_str(), 0755);
    chmod(dir_.path().c_str(), 0755);
    fs::create_directories(dir_ / "fetched");
    chmod((dir_ / "fetched").c_str(), 0777);

    WriteText(dir_ / "datapools.txt", kVehicleDatapool);
    data_ = std::make_unique<DataServiceStandIn>(*bus_, dir_ / "datapools.txt", dir_ / "pools");
    ASSERT_TRUE(data_->WaitReady());
    WriteText(dir_ / "kmard.conf", "Log_File=" + (dir_ / "kmard.log") + "\nDlcFolderTmp=" + (dir_ / "dlc") +
                                       "\nDlcFolderStatic=" + (dir_ / "static") + "\nDlfFolder=" + (dir_ / "dlf") +
                                       "\nStartUpConfiguration=FALSE\nwatchdog_interval=0\n");
    kmard_ = std::make_unique<Process>(
        std::vector<std::string>{Staged(KMARD_FULL_SBINDIR "/kmard"), dir_ / "kmard.conf"}, bus_->env());
    ASSERT_TRUE(WaitFor([&] {
      return ReadText(dir_ / "kmard.log").find("kmard daemon started.") != std::string::npos;
    })) << ReadText(dir_ / "kmard.log")
        << kmard_->Stdout();
  }
  void TearDown() override {
    if (!kmard_) return;
    kmard_->Signal(SIGTERM);
    EXPECT_EQ(0, kmard_->Wait());
  }

  // kmardctl of the package, as user nobody with the supplementary groups.
  Finished Ctl(const std::vector<std::string>& args, const std::vector<gid_t>& groups, uid_t uid = kNobody) {
    std::vector<std::string> argv{Staged(KMARD_FULL_BINDIR "/kmardctl")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, bus_->env(), uid, groups);
  }

  gid_t kmardGroup_ = 0;
  TempDir dir_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<DataServiceStandIn> data_;
  std::unique_ptr<Process> kmard_;
};

TEST_F(InstalledService, AMemberOfGroupKmardConfiguresStartsFetchesAndStopsAJob) {
  const std::vector<gid_t> member{kmardGroup_};
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"create", "trip", "--format", "csv", "--max-size", "1M", "--sample", "20ms"},
           {"add-var", "trip", "vehicle", "dyn", "speed"},
           {"trigger", "trip", "100ms"},
           {"mechanism", "trip", "time"},
           {"start", "trip"}}) {
    Finished done = Ctl(step, member);
    EXPECT_EQ(0, done.status) << step[0] << ": " << done.output;
  }
  ASSERT_TRUE(WaitFor([&] { return ReadText(dir_ / "dlf/trip.dlf").find("\n1") != std::string::npos; }))
      << ReadText(dir_ / "kmard.log");
  Finished fetched = Ctl({"fetch", "trip", dir_ / "fetched/trip.dlf", "--delete"}, member);
  EXPECT_EQ(0, fetched.status) << fetched.output;
  EXPECT_NE(std::string::npos, ReadText(dir_ / "fetched/trip.dlf").find("vehicle")) << "fetched file";
  Finished stopped = Ctl({"stop", "trip"}, member);
  EXPECT_EQ(0, stopped.status) << stopped.output;
}

TEST_F(InstalledService, OtherUsersAreRefusedByTheBus) {
  // A job that root configured and started.
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"create", "trip", "--format", "csv", "--max-size", "1M", "--sample", "20ms"},
           {"add-var", "trip", "vehicle", "dyn", "speed"},
           {"trigger", "trip", "100ms"},
           {"start", "trip"}}) {
    Finished done = Ctl(step, {}, 0);
    ASSERT_EQ(0, done.status) << step[0] << ": " << done.output;
  }
  // kmardctl of a user outside the group fails and changes nothing.
  Finished create = Ctl({"create", "other", "--format", "csv", "--max-size", "1M", "--sample", "20ms"}, {});
  EXPECT_EQ(77, create.status) << create.output;  // refused by the bus policy
  EXPECT_NE(std::string::npos, create.output.find("member of the group kmard")) << create.output;
  EXPECT_FALSE(fs::exists(dir_ / "dlc/other.dlc"));
  Finished fetch = Ctl({"fetch", "trip", dir_ / "fetched/trip.dlf"}, {});
  EXPECT_EQ(77, fetch.status) << fetch.output;
  EXPECT_FALSE(fs::exists(dir_ / "fetched/trip.dlf"));

  // The bus's answer to such a user is AccessDenied, for the daemon and the job.
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    BusClient other(bus_->address());
    auto denied = [](const std::optional<Reply>& r) {
      return r && r->error && r->text == "org.freedesktop.DBus.Error.AccessDenied";
    };
    const bool daemon = denied(other.Call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", "ActivateLogJob",
                                          {std::string("trip"), uint32_t{0}}, 2s));
    const bool job =
        denied(other.Call("kyr.vel.kmard_trip", "/kyr/vel/kmard_trip/Object", "kyr.vel.method", "RequestDLF", {}, 2s));
    _exit(daemon && job ? 0 : 1);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "AccessDenied for the daemon and the job";

  EXPECT_EQ(0, Ctl({"stop", "trip"}, {}, 0).status);
}

}  // namespace
}  // namespace kmard::test
