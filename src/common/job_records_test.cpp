#include "common/job_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "testutil/temp_dir.h"

namespace kmard {
namespace {

namespace fs = std::filesystem;

// A child that waits to be ended: a copy of this program, or (exec) another one.
class Child {
 public:
  explicit Child(bool exec) {
    pid_ = fork();
    if (pid_ == 0) {
      if (exec) execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      pause();
      _exit(0);
    }
  }
  ~Child() { End(); }
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Until the child runs another program (exec), at most a few seconds.
bool WaitForExec(pid_t pid) {
  for (int i = 0; i < 500 && RunsOurExecutable(pid); ++i) usleep(10000);
  return !RunsOurExecutable(pid);
}

TEST(JobRecords, NameOneProcessByPidStartTimeAndExecutable) {
  test::TempDir temp;
  const std::string folder = temp.path();
  Child job(false);
  Child other(true);
  Logger log;
  ASSERT_TRUE(WaitForExec(other.pid()));
  ASSERT_TRUE(WriteJobRecord(folder, job.pid(), "trip", log));
  ASSERT_TRUE(WriteJobRecord(folder, other.pid(), "other", log));
  test::WriteText(folder + "/.job.77", "77 1 forged\n");
  test::WriteText(folder + "/.job.78", "not a record");
  test::WriteText(folder + "/.job.79", "80 1 a pid that is not its name's\n");
  test::WriteText(folder + "/trip.dlc", "ACTIVE=1\n");

  std::map<std::string, JobRecord> records;
  for (const JobRecord& record : ReadJobRecords(folder)) records[fs::path(record.file).filename()] = record;
  ASSERT_EQ(5u, records.size()) << "the job file is no record";
  struct {
    std::string name;
    pid_t pid;  // 0: unreadable
    const char* job;
    bool ours;  // names a running job process of this program
  } const cases[] = {
      {".job." + std::to_string(job.pid()), job.pid(), "trip", true},
      {".job." + std::to_string(other.pid()), other.pid(), "other", false},  // another executable
      {".job.77", 77, "forged", false},                                      // another start time, or no process
      {".job.78", 0, "", false},
      {".job.79", 0, "", false},
  };
  for (const auto& c : cases) {
    const JobRecord& record = records[c.name];
    EXPECT_EQ(c.pid, record.pid) << c.name;
    EXPECT_EQ(c.job, record.job) << c.name;
    EXPECT_EQ(c.ours, IsRecordedProcess(record)) << c.name;
  }

  JobRecord recycled = records[cases[0].name];
  recycled.startTime += 1;
  EXPECT_FALSE(IsRecordedProcess(recycled)) << "the pid now names a process started at another time";
  uint64_t ownStart = 0;
  ASSERT_TRUE(ProcessStartTime(getpid(), ownStart));
  EXPECT_TRUE(RunsOurExecutable(getpid()));
  EXPECT_FALSE(IsRecordedProcess({getpid(), ownStart, "self", ""})) << "never this process";
  job.End();
  EXPECT_FALSE(IsRecordedProcess(records[cases[0].name])) << "ended and reaped";
  RemoveJobRecord(folder, cases[0].pid);
  EXPECT_FALSE(fs::exists(folder + "/" + cases[0].name));
}

}  // namespace
}  // namespace kmard
