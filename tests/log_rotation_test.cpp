// Rotation of the diagnostic log while jobs run: after SIGHUP (to the daemon,
// which passes it on, or to a job process itself) a job process writes its
// lines into the new file, never again into the rotated one, and its logging
// goes on undisturbed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;

// Running: neither ended nor only waiting to be collected.
bool Running(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && stat.compare(end, 3, ") Z") != 0;
}

// Whether the process has path open (its descriptors name the file's path now:
// a renamed file shows its new name).
bool Holds(pid_t pid, const std::string& path) {
  const std::string wanted = fs::weakly_canonical(path).string();
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(fd.path(), error).string() == wanted) return true;
  }
  return false;
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct RotationCase {
  const char* name;
  bool toDaemon;  // SIGHUP to the daemon, else to the job process
};

class LogRotation : public JobsOnBus, public testing::WithParamInterface<RotationCase> {};

TEST_P(LogRotation, JobWritesIntoTheNewFileOnly) {
  AddJob("rot", JobFile("rot", 3, 10, 10));
  ASSERT_EQ("OK", Activate("rot", 1));
  ASSERT_TRUE(WaitForLines(Dlf("rot"), 2)) << kmard_->LogText();
  const pid_t pid = JobPid("rot");
  ASSERT_GT(pid, 0);

  const std::string log = dir_ / "kmard.log";
  const std::string rotated = log + ".1";
  fs::rename(log, rotated);
  const size_t datasets = Lines(ReadText(Dlf("rot")));
  if (GetParam().toDaemon) {
    kmard_->process().Signal(SIGHUP);
    ASSERT_TRUE(kmard_->WaitForLog("kmard: SIGHUP passed on to 1 of 1 job processes"));
  } else {
    ASSERT_EQ(0, kill(pid, SIGHUP));
  }
  // A method that logs: a fetch of a file that is not the job's.
  EXPECT_EQ("ERROR", CallJob("rot", "RequestDLF", {std::string("after-rotation")}));
  EXPECT_TRUE(kmard_->WaitForLog("Rec:after-rotation ,Orig:rot!")) << ReadText(rotated);
  EXPECT_TRUE(WaitForLines(Dlf("rot"), datasets + 3)) << "the job goes on writing its datasets";
  EXPECT_TRUE(Running(pid));

  ASSERT_EQ("OK", Activate("rot", 0));
  EXPECT_TRUE(kmard_->WaitForLog("I'm stopped: Loggerjob pid: " + std::to_string(pid) + ":"));
  const std::string old = ReadText(rotated);
  EXPECT_NE(std::string::npos, old.find("I'm started: Data Logger rot"));
  for (const char* after : {"after-rotation", "I'm stopped", "passed on"}) {
    EXPECT_EQ(std::string::npos, old.find(after)) << after << " in the rotated file:\n" << old;
  }
  // Whole csv datasets only (title, then timestamp;speed;temp; per line).
  const std::string dlf = ReadText(Dlf("rot"));
  ASSERT_GE(Lines(dlf), datasets + 3);
  EXPECT_EQ(';', dlf.back());
  for (size_t at = dlf.find("\r\n"); at != std::string::npos;) {
    const size_t next = dlf.find("\r\n", at + 2);
    const std::string line = dlf.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    EXPECT_EQ(3, std::count(line.begin(), line.end(), ';')) << line;
    at = next;
  }
}

INSTANTIATE_TEST_SUITE_P(Sighup, LogRotation,
                         testing::Values(RotationCase{"ToTheDaemon", true}, RotationCase{"ToTheJobProcess", false}),
                         [](const testing::TestParamInfo<RotationCase>& info) { return std::string(info.param.name); });

// A job between two samples a minute apart sleeps in its wait: SIGHUP ends the
// wait, and the log is reopened at once, not at the next sample.
using WaitingJob = JobsOnBus;

TEST_F(WaitingJob, ReopensItsLogAtOnce) {
  AddJob("slow", JobFile("slow", 3, 60000, 60000));
  ASSERT_EQ("OK", Activate("slow", 1));
  ASSERT_TRUE(kmard_->WaitForLog("Child on the Bus:kmard_slow"));
  const pid_t pid = JobPid("slow");
  ASSERT_GT(pid, 0);
  const std::string log = dir_ / "kmard.log";
  ASSERT_TRUE(WaitFor([&] { return Holds(pid, log); }));
  fs::rename(log, log + ".1");
  ASSERT_TRUE(Holds(pid, log + ".1"));
  ASSERT_EQ(0, kill(pid, SIGHUP));
  EXPECT_TRUE(WaitFor([&] { return Holds(pid, log) && !Holds(pid, log + ".1"); }, std::chrono::seconds(5)));
  EXPECT_TRUE(Running(pid));
  ASSERT_EQ("OK", Activate("slow", 0));
}

}  // namespace
}  // namespace kmard::test
