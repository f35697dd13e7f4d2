// The waits of a start and a stop, driven as the daemon's loop drives them:
// real child processes and pipes, the clock given as a value, so that the
// deadlines are passed without waiting for them.
#include "daemon/jobs/job_operation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/job_records.h"
#include "common/process_title.h"
#include "daemon/jobs/job_start.h"
#include "testutil/temp_dir.h"

namespace kmard {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteText;

class Host final : public JobHost {
 public:
  const DaemonConfig& config() const override { return config_; }
  BusContext& bus() override { return bus_; }
  JobTable& jobs() override { return jobs_; }
  DatapoolCatalog& catalog() override { return catalog_; }
  Logger& log() override { return log_; }
  ProcessTitle& title() override { return title_; }
  void AnswerWhenDone(PendingReply, std::unique_ptr<JobOperation>) override {}
  sigset_t LeaveInJobProcess() override { return sigset_t{}; }

  DaemonConfig config_;
  BusContext bus_;
  JobTable jobs_;
  DatapoolCatalog catalog_;
  Logger log_;
  ProcessTitle title_;
};

// What a child does once forked.
enum class Child {
  kEndsOnSigterm,   // waits, and ends on SIGTERM
  kIgnoresSigterm,  // ignores SIGTERM (and says so with the ready byte), ends only on SIGKILL
  kTellsReady,      // writes the ready byte, then as kEndsOnSigterm
  kClosesSilently,  // closes the ready pipe without a byte, then as kEndsOnSigterm
};

class JobOperationTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path();
    WriteText(dir_ / "job.dlc", "LFJNAME=job\nACTIVE=0\n");
  }
  void TearDown() override {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Forks the child and enters it in the job table as "job". Returns the read
  // end of its ready pipe.
  int Fork(Child behaviour) {
    int fds[2];
    EXPECT_EQ(0, pipe2(fds, O_CLOEXEC | O_NONBLOCK));
    pid_ = fork();
    if (pid_ == 0) {
      signal(SIGTERM, behaviour == Child::kIgnoresSigterm ? SIG_IGN : SIG_DFL);
      if (behaviour == Child::kTellsReady || behaviour == Child::kIgnoresSigterm) (void)!write(fds[1], "x", 1);
      if (behaviour == Child::kClosesSilently) close(fds[1]);
      for (;;) pause();
    }
    close(fds[1]);
    host_.jobs_.at(host_.jobs_.Add("job").index).pid = pid_;
    WriteJobRecord(folder_, pid_, "job", host_.log_);
    return fds[0];
  }

  // Waits for the child's end and tells the operation, as SIGCHLD does. Returns its wait status.
  int Reap(JobOperation& operation) {
    int status = 0;
    EXPECT_EQ(pid_, waitpid(pid_, &status, 0));
    operation.Reaped(pid_);
    return status;
  }

  TempDir dir_;
  std::string folder_;
  Host host_;
  pid_t pid_ = 0;
};

TEST_F(JobOperationTest, StopEndsOnSigtermOrIsKilledAtItsDeadline) {
  const struct {
    Child child;
    bool flagWritten;
    StopResult result;
    int endSignal;
    bool entryStays;
  } cases[] = {
      {Child::kEndsOnSigterm, true, StopResult::kStopped, SIGTERM, false},
      {Child::kIgnoresSigterm, true, StopResult::kStopped, SIGKILL, false},
      {Child::kEndsOnSigterm, false, StopResult::kActiveNotWritten, SIGTERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.child) * 10 + c.flagWritten);
    const int readFd = Fork(c.child);
    if (c.child == Child::kIgnoresSigterm) {
      pollfd ready{readFd, POLLIN, 0};
      ASSERT_EQ(1, poll(&ready, 1, -1));  // SIGTERM is ignored from here on
    }
    close(readFd);
    ASSERT_EQ(0, kill(pid_, SIGTERM));
    auto operation = JobOperation::AwaitEnd("job", folder_, pid_, c.flagWritten, 0);
    EXPECT_EQ(pid_, operation->ending());
    operation->Advance(host_, 1);
    EXPECT_FALSE(operation->done());
    if (c.endSignal == SIGKILL) {
      // Up to its deadline the process is left alone; at it, killed.
      operation->Advance(host_, kJobEndWaitMs - 1);
      EXPECT_FALSE(operation->done());
      operation->Advance(host_, kJobEndWaitMs);
      EXPECT_FALSE(operation->done());
    }
    const int status = Reap(*operation);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(c.endSignal, WTERMSIG(status));
    operation->Advance(host_, kJobEndWaitMs);
    ASSERT_TRUE(operation->done());
    EXPECT_FALSE(operation->isStart());
    EXPECT_EQ(c.result, operation->stopResult());
    EXPECT_EQ(c.entryStays, host_.jobs_.Find("job").has_value());
    if (c.entryStays) {
      EXPECT_EQ(0, host_.jobs_.at(0).pid);  // a later stop signals nothing
    }
    EXPECT_TRUE(ReadJobRecords(folder_).empty());
    host_.jobs_ = JobTable();
  }
}

TEST_F(JobOperationTest, AProcessNotReapedAWhileAfterSigkillIsGivenUp) {
  close(Fork(Child::kIgnoresSigterm));
  auto operation = JobOperation::AwaitEnd("job", folder_, pid_, true, 0);
  operation->Advance(host_, kJobEndWaitMs);  // SIGKILL
  EXPECT_FALSE(operation->done());
  // Not reaped (stuck in the kernel, say): the stop is answered all the same.
  operation->Advance(host_, 2 * kJobEndWaitMs);
  ASSERT_TRUE(operation->done());
  EXPECT_EQ(StopResult::kStopped, operation->stopResult());
  EXPECT_FALSE(host_.jobs_.Find("job").has_value());
}

TEST_F(JobOperationTest, StartIsDoneOnceItsJobProcessIsReadyAndEndsItOtherwise) {
  const struct {
    Child child;
    bool removeJobFile;  // ACTIVE cannot be written
    int64_t wakeAt;      // when the loop looks (ms after the fork)
    StartResult result;
    int endSignal;  // 0: the process is left running
  } cases[] = {
      {Child::kTellsReady, false, 1, StartResult::kStarted, 0},
      {Child::kClosesSilently, false, 1, StartResult::kNotOnBus, SIGTERM},
      {Child::kEndsOnSigterm, false, kJobReadyWaitMs, StartResult::kNotOnBus, SIGTERM},
      {Child::kTellsReady, true, 1, StartResult::kActiveNotSet, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.child) * 10 + c.removeJobFile);
    if (c.removeJobFile) unlink((dir_ / "job.dlc").c_str());
    const int readFd = Fork(c.child);
    if (c.child != Child::kEndsOnSigterm) {
      pollfd ready{readFd, POLLIN, 0};
      ASSERT_EQ(1, poll(&ready, 1, -1));  // the byte or the pipe's end is there
    }
    auto operation = JobOperation::AwaitReady("job", folder_, pid_, readFd, 0);
    EXPECT_EQ(readFd, operation->readyFd());
    if (c.wakeAt > 1) {
      operation->Advance(host_, c.wakeAt - 1);  // nothing yet, before the deadline
      EXPECT_FALSE(operation->done());
      EXPECT_EQ(0, operation->ending());
    }
    operation->Advance(host_, c.wakeAt);
    if (c.endSignal != 0) {
      EXPECT_FALSE(operation->done());
      EXPECT_EQ(pid_, operation->ending());
      EXPECT_EQ(-1, operation->readyFd());
      const int status = Reap(*operation);
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(c.endSignal, WTERMSIG(status));
      operation->Advance(host_, c.wakeAt);
    }
    ASSERT_TRUE(operation->done());
    EXPECT_TRUE(operation->isStart());
    EXPECT_EQ(c.result, operation->startResult());
    // A job that runs stays in the table, marked active; one that was ended leaves it.
    EXPECT_EQ(c.endSignal == 0, host_.jobs_.Find("job").has_value());
    EXPECT_EQ(c.endSignal == 0, ReadText(dir_ / "job.dlc").find("ACTIVE=1") != std::string::npos);
    EXPECT_EQ(c.endSignal == 0 ? 1u : 0u, ReadJobRecords(folder_).size());
    TearDown();
    host_.jobs_ = JobTable();
    for (const JobRecord& record : ReadJobRecords(folder_)) unlink(record.file.c_str());
    WriteText(dir_ / "job.dlc", "LFJNAME=job\nACTIVE=0\n");
  }
}

TEST_F(JobOperationTest, AJobProcessThatEndedByItselfIsNotSignalled) {
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC | O_NONBLOCK));
  pid_ = fork();
  if (pid_ == 0) _exit(3);  // its end closes the pipe without a byte
  close(fds[1]);
  host_.jobs_.at(host_.jobs_.Add("job").index).pid = pid_;
  auto operation = JobOperation::AwaitReady("job", folder_, pid_, fds[0], 0);
  int status = 0;
  ASSERT_EQ(pid_, waitpid(pid_, &status, 0));
  operation->Reaped(pid_);
  operation->Advance(host_, 1);
  ASSERT_TRUE(operation->done());  // no SIGTERM to a pid that may be another's by now, no wait
  EXPECT_EQ(StartResult::kNotOnBus, operation->startResult());
  EXPECT_FALSE(host_.jobs_.Find("job").has_value());
  pid_ = 0;
}

// A start that waits for the data service goes on with its answer (here: the
// call could not be sent, so at once) and becomes what the rest of the start
// returns; until then it is busy with its job and the job's LFJNAME.
TEST_F(JobOperationTest, ABasePathWaitGoesOnWithTheRestOfTheStart) {
  Host host;
  MessagePtr call(
      dbus_message_new_method_call("kyr.vel.rumbad", "/kyr/vel/rumbad/Object", "kyr.vel.rumbad", "GetBasePath"));
  CallEnd seen = CallEnd::kAnswered;
  auto operation = JobOperation::AwaitBasePath("job", PeerCall::Send(nullptr, std::move(call), 0),
                                               [&seen](JobHost&, const StringReply& basePath) {
                                                 seen = basePath.end;
                                                 return JobOperation::Started(StartResult::kDatapoolsFailed);
                                               });
  operation->SetLogName("shared");
  EXPECT_FALSE(operation->done());
  EXPECT_EQ("job", operation->name());
  EXPECT_EQ("shared", operation->logName());
  EXPECT_EQ(0, operation->deadlineMs()) << "nothing to wait for: due at once";
  operation->Advance(host, 0);
  EXPECT_EQ(CallEnd::kNotSent, seen);
  ASSERT_TRUE(operation->done());
  EXPECT_TRUE(operation->isStart());
  EXPECT_EQ(StartResult::kDatapoolsFailed, operation->startResult());
}

}  // namespace
}  // namespace kmard
