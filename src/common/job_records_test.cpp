#include "common/job_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/working_folder.h"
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
  const std::string records = RecordsFolderOf(folder);
  Child job(false);
  Child other(true);
  Logger log;
  ASSERT_TRUE(WaitForExec(other.pid()));
  ASSERT_TRUE(WriteJobRecord(folder, job.pid(), "trip", log));
  ASSERT_TRUE(WriteJobRecord(folder, other.pid(), "other", log));
  test::WriteText(records + "/job.77", "77 1 forged\n");
  test::WriteText(records + "/job.78", "not a record");
  test::WriteText(records + "/job.79", "80 1 a pid that is not its name's\n");
  test::WriteText(records + "/closed.dlf", "another record kind");
  // An earlier version's records beside the job files, and job files whose
  // names look like them.
  test::WriteText(folder + "/.job.81", "81 1 earlier\n");
  test::WriteText(folder + "/.job.x.dlc", "ACTIVE=1\n");
  test::WriteText(folder + "/.job.82.dlc", "ACTIVE=1\n");
  test::WriteText(folder + "/trip.dlc", "ACTIVE=1\n");

  std::map<std::string, JobRecord> found;
  for (const JobRecord& record : ReadJobRecords(folder)) found[record.file] = record;
  ASSERT_EQ(6u, found.size()) << "no job file and no other record is a job record";
  struct {
    std::string file;
    pid_t pid;  // 0: unreadable
    const char* job;
    bool ours;  // names a running job process of this program
  } const cases[] = {
      {records + "/job." + std::to_string(job.pid()), job.pid(), "trip", true},
      {records + "/job." + std::to_string(other.pid()), other.pid(), "other", false},  // another executable
      {records + "/job.77", 77, "forged", false},  // another start time, or no process
      {records + "/job.78", 0, "", false},
      {records + "/job.79", 0, "", false},
      {folder + "/.job.81", 81, "earlier", false},
  };
  for (const auto& c : cases) {
    const JobRecord& record = found[c.file];
    EXPECT_EQ(c.pid, record.pid) << c.file;
    EXPECT_EQ(c.job, record.job) << c.file;
    EXPECT_EQ(c.ours, IsRecordedProcess(record)) << c.file;
  }
  JobRecord recycled = found[cases[0].file];
  recycled.startTime += 1;
  EXPECT_FALSE(IsRecordedProcess(recycled)) << "the pid now names a process started at another time";
  uint64_t ownStart = 0;
  ASSERT_TRUE(ProcessStartTime(getpid(), ownStart));
  EXPECT_TRUE(RunsOurExecutable(getpid()));
  EXPECT_FALSE(IsRecordedProcess({getpid(), ownStart, "self", ""})) << "never this process";
  job.End();
  EXPECT_FALSE(IsRecordedProcess(found[cases[0].file])) << "ended and reaped";
  RemoveJobRecord(folder, cases[0].pid);
  EXPECT_FALSE(fs::exists(cases[0].file));
}

// The records folder is a folder of its own: a link in its place is not written through.
TEST(JobRecords, AreNotWrittenThroughALinkInThePlaceOfTheirFolder) {
  test::TempDir temp;
  fs::create_directories(temp / "elsewhere");
  fs::create_directories(temp / "work");
  fs::create_directory_symlink(temp / "elsewhere", temp / "work/.kmard");
  Child job(false);
  Logger log;
  EXPECT_FALSE(WriteJobRecord(temp / "work", job.pid(), "trip", log));
  EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
}

}  // namespace
}  // namespace kmard
