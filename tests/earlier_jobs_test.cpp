// What a starting daemon does with processes that may be jobs of an earlier
// one: it signals only the processes its records prove to be its own job
// processes (same pid, same start time, this program); an owner of a job's bus
// name that is not one, and the process a stale record's pid names now, are
// left alone and not waited for. (A real leftover of a killed daemon is ended:
// daemon_field_test, ANewDaemonEndsTheJobsOfAKilledOne.)
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "support/bus_client.h"
#include "support/jobs_fixture.h"
#include "support/kmard_process.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int g_told = -1;
void TellSignal(int signal) {
  const char byte = static_cast<char>(signal);
  const ssize_t n = write(g_told, &byte, 1);
  (void)n;
}

// A process of the test's that is no job process: it tells every SIGTERM
// through a pipe instead of ending, and may own a bus name.
class Bystander {
 public:
  explicit Bystander(const std::string& busAddress = "", const std::string& busName = "") {
    int ready[2];
    int told[2];
    if (pipe(ready) != 0 || pipe(told) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(told[0]);
      g_told = told[1];
      signal(SIGTERM, TellSignal);
      std::unique_ptr<BusClient> client;
      bool ok = true;
      if (!busName.empty()) {
        client = std::make_unique<BusClient>(busAddress);
        ok = client->RequestName(busName);
      }
      const char byte = ok ? 1 : 0;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    close(told[1]);
    told_ = told[0];
    char byte = 0;
    pollfd wait{ready[0], POLLIN, 0};
    ready_ = poll(&wait, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1 && byte == 1;
    close(ready[0]);
  }
  ~Bystander() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (told_ >= 0) close(told_);
  }
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }
  bool Alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The signals it was sent so far.
  std::string Told() const {
    std::string signals;
    char byte = 0;
    pollfd any{told_, POLLIN, 0};
    while (poll(&any, 1, 0) == 1 && read(told_, &byte, 1) == 1) signals += std::to_string(byte) + " ";
    return signals;
  }
  // Field 22 of /proc/<pid>/stat.
  unsigned long long StartTime() const {
    const std::string stat = ReadText("/proc/" + std::to_string(pid_) + "/stat");
    size_t at = stat.rfind(')');
    for (int field = 0; field < 19 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
    return at == std::string::npos ? 0 : std::stoull(stat.substr(at + 1));
  }

 private:
  pid_t pid_ = -1;
  int told_ = -1;
  bool ready_ = false;
};

TEST(EarlierJobs, AForeignOwnerOfAJobNameIsLeftAloneAndNotWaitedFor) {
  PrivateBus bus;
  TempDir dir;
  Bystander owner(bus.address(), "kyr.vel.kmard_x");
  ASSERT_TRUE(owner.ready());
  const auto start = Clock::now();
  KmardProcess kmard(bus, dir);
  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText();
  const auto serving = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  printf("daemon serving after %lld ms with a foreign owner of kyr.vel.kmard_x\n",
         static_cast<long long>(serving.count()));
  EXPECT_TRUE(owner.Alive());
  EXPECT_EQ("", owner.Told());
  EXPECT_NE(std::string::npos,
            kmard.LogText().find("kmard: kyr.vel.kmard_x is owned by pid " + std::to_string(owner.pid()) +
                                 ", no job process of an earlier daemon: left alone"));
  // An earlier daemon waited for such a process to end, 5 s, before it killed it.
  EXPECT_LT(serving, Scaled(4s));
  kmard.process().Signal(SIGTERM);
  EXPECT_EQ(0, kmard.process().Wait());
  EXPECT_TRUE(owner.Alive());
}

// Records the daemon finds in its working folder that name no job process of
// this program: the process now behind the pid is not signalled, and the
// record goes.
TEST(EarlierJobs, StaleRecordsSignalNobody) {
  PrivateBus bus;
  TempDir dir;
  Bystander recycled;      // the pid of a record, now given to a process started later
  Bystander otherProgram;  // pid and start time right, but not this program
  ASSERT_TRUE(recycled.ready() && otherProgram.ready());
  pid_t ended = fork();  // a pid of no process
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  struct {
    pid_t pid;
    std::string text;
    std::string logLine;
  } const cases[] = {
      {recycled.pid(), std::to_string(recycled.StartTime() + 1) + " trip",
       "pid " + std::to_string(recycled.pid()) + " of job trip of an earlier daemon is no longer that job process"},
      {otherProgram.pid(), std::to_string(otherProgram.StartTime()) + " cabin",
       "pid " + std::to_string(otherProgram.pid()) + " of job cabin of an earlier daemon is no longer that job"},
      {ended, "1 gone", "pid " + std::to_string(ended) + " of job gone of an earlier daemon is no longer that job"},
  };
  fs::create_directories(dir / "dlc/.kmard");
  // The last in the form of an earlier version, beside the job files.
  const std::string files[] = {dir / ("dlc/.kmard/job." + std::to_string(cases[0].pid)),
                               dir / ("dlc/.kmard/job." + std::to_string(cases[1].pid)),
                               dir / ("dlc/.job." + std::to_string(cases[2].pid))};
  for (size_t i = 0; i < std::size(cases); ++i) {
    WriteText(files[i], std::to_string(cases[i].pid) + " " + cases[i].text + "\n");
  }
  WriteText(dir / "dlc/.kmard/job.12", "garbage");
  WriteText(dir / "dlc/.job.13", "garbage");
  KmardProcess kmard(bus, dir);
  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText();
  const std::string log = kmard.LogText();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NE(std::string::npos, log.find(cases[i].logLine)) << cases[i].text << "\n" << log;
    EXPECT_FALSE(fs::exists(files[i])) << cases[i].text;
  }
  for (const char* garbage : {"dlc/.kmard/job.12", "dlc/.job.13"}) {
    EXPECT_NE(std::string::npos, log.find(dir / garbage + " is no job record: removed")) << garbage;
    EXPECT_FALSE(fs::exists(dir / garbage)) << garbage;
  }
  for (const Bystander* process : {&recycled, &otherProgram}) {
    EXPECT_TRUE(process->Alive());
    EXPECT_EQ("", process->Told());
  }
  EXPECT_EQ(std::string::npos, log.find("of an earlier daemon (")) << "nothing ended or killed";
}

// A clean shutdown leaves its job processes running and removes its working
// folder, all but the records: the next daemon still ends those processes.
TEST_F(JobsOnBus, JobsThatOutliveACleanShutdownAreEndedByTheNextDaemon) {
  AddJob("j", JobFile("j", 3));
  ASSERT_EQ("OK", Activate("j", 1)) << kmard_->LogText();
  ASSERT_TRUE(WaitFor([&] { return JobPid("j") > 0; })) << kmard_->LogText();
  const pid_t job = JobPid("j");
  const std::string record = dir_ / ("dlc/.kmard/job." + std::to_string(job));
  ASSERT_TRUE(fs::exists(record));
  kmard_->process().Signal(SIGTERM);
  ASSERT_EQ(0, kmard_->process().Wait());
  EXPECT_FALSE(fs::exists(dir_ / "dlc/j.dlc")) << "the job files go with the working folder";
  EXPECT_TRUE(fs::exists(record));
  ASSERT_EQ(0, kill(job, 0)) << "the job outlives its daemon";
  fs::rename(dir_ / "kmard.log", dir_ / "first.log");

  kmard_ = std::make_unique<KmardProcess>(bus_, dir_);
  ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
  EXPECT_NE(std::string::npos, kmard_->LogText().find("ended job process " + std::to_string(job) +
                                                      " of an earlier daemon (kyr.vel.kmard_j)"));
  EXPECT_FALSE(fs::exists(record));
  AddJob("j", JobFile("j", 3));
  ASSERT_EQ("OK", Activate("j", 1)) << "its name is free again";
  ASSERT_TRUE(WaitFor([&] { return JobPid("j") > 0; }));
  const std::string second = dir_ / ("dlc/.kmard/job." + std::to_string(JobPid("j")));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ("OK", Activate("j", 0));
  EXPECT_FALSE(fs::exists(second)) << "a stop removes the record";
}

// The daemon's records keep out of the job files' names: job files whose names
// look like records (of this version or an earlier one) outlive a daemon that
// was killed and its successor's start, and run.
TEST_F(JobsOnBus, JobFilesNamedLikeRecordsAreJobFiles) {
  const std::string names[] = {".job.x", ".job.12", ".kmard", "job.7"};
  for (const std::string& name : names) {
    ASSERT_EQ("OK", client_.CallDaemon("CreateLogJob", {name, 3u, 900u, 1u, "t", 100u})) << name;
  }
  AddJob("run", JobFile("run", 3));
  ASSERT_EQ("OK", Activate("run", 1)) << kmard_->LogText();
  const pid_t job = JobPid("run");
  ASSERT_GT(job, 0);
  std::map<std::string, std::string> before;
  for (const std::string& name : names) before[name] = DlcText(name);
  kmard_->process().Signal(SIGKILL);
  kmard_->process().Wait();
  fs::rename(dir_ / "kmard.log", dir_ / "first.log");

  kmard_ = std::make_unique<KmardProcess>(bus_, dir_);
  ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
  EXPECT_NE(std::string::npos, kmard_->LogText().find("ended job process " + std::to_string(job)))
      << "the records are found: " << kmard_->LogText();
  EXPECT_EQ(std::string::npos, kmard_->LogText().find("is no job record")) << kmard_->LogText();
  for (const std::string& name : names) EXPECT_EQ(before[name], DlcText(name)) << name;
  // Usable: configured and started like any other job.
  AddJob(".job.x", JobFile(".job.x", 3));
  ASSERT_EQ("OK", Activate(".job.x", 1)) << kmard_->LogText();
  EXPECT_EQ("OK", Activate(".job.x", 0));
  EXPECT_EQ("OK", client_.CallDaemon("SetTimeTrigger", {std::string(".job.12"), 500u}));
}

}  // namespace
}  // namespace kmard::test
