// What one caller can make the daemon hold: job processes are bounded by
// MaxJobs, job files by a far higher bound, and a start answers only for a job
// that can be called.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;

// A call to the daemon and the answer it must give, in order.
struct Step {
  std::string job;
  int flag;  // 1 start, 0 stop, -1 CreateLogJob
  std::string answer;
};

class BoundedJobs : public JobsOnBus {
 protected:
  void SetUp() override { StartAll({"MaxJobs=2"}); }

  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      const std::string got = step.flag < 0 ? client_.CallDaemon("CreateLogJob", {step.job, 3u, 900u, 1u, "t", 100u})
                                            : Activate(step.job, static_cast<uint32_t>(step.flag));
      ASSERT_EQ(step.answer, got) << step.job << " " << step.flag << "\n" << kmard_->LogText();
      // A start's OK means the job answers at once.
      if (step.flag == 1 && got == "OK") {
        EXPECT_EQ(0u, CallJob(step.job, "ReqJobStatus").find("OK")) << step.job;
      }
    }
  }
  size_t LogCount(const std::string& text) const {
    const std::string log = kmard_->LogText();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
};

TEST_F(BoundedJobs, NoMoreProcessesThanMaxJobs) {
  for (const char* name : {"a", "b", "c"}) AddJob(name, JobFile(name, 3));
  Run({{"a", 1, "OK"},
       {"b", 1, "OK"},
       {"c", 1, "ERROR: ms32_StartDataLogger: Too many jobs running"},
       {"a", 0, "OK"},
       {"c", 1, "OK"},
       {"a", 1, "ERROR: ms32_StartDataLogger: Too many jobs running"}});
  EXPECT_EQ(2u, LogCount("Too many jobs running"));
  EXPECT_NE(std::string::npos, DlcText("a").find("ACTIVE=0")) << "a refused start leaves the job inactive";
  // A refused start costs the data service nothing: asked once per start that ran.
  const std::string asked = data_->process().Stdout();
  size_t calls = 0;
  for (size_t at = asked.find("GetBasePath ->"); at != std::string::npos; at = asked.find("GetBasePath ->", at + 1)) {
    ++calls;
  }
  EXPECT_EQ(3u, calls) << asked;
}

// MaxJobs bounds the processes, not the files: many more jobs are configured
// than may run.
TEST_F(BoundedJobs, JobFilesAreNotBoundedByMaxJobs) {
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i);
    ASSERT_EQ("OK", client_.CallDaemon("CreateLogJob", {name, 3u, 900u, 1u, "t", 100u})) << name;
  }
  EXPECT_TRUE(fs::exists(dir_ / "dlc/f199.dlc"));
  EXPECT_EQ(std::string::npos, kmard_->LogText().find("Too many"));
}

// The job files' own bound, far above any device's configuration.
TEST_F(BoundedJobs, NoMoreJobFilesThanTheFolderTakes) {
  for (int i = 0; i < 4096 - 1; ++i) WriteText(dir_ / ("dlc/f" + std::to_string(i) + ".dlc"), "");
  Run({{"x", -1, "OK"},
       {"y", -1, "ERROR: gs32_logger_create_job: Too many job files (at most 4096)"},
       {"x", -1, "ERROR: gs32_logger_create_job: Error data logger configuration already exist"}});
  EXPECT_FALSE(fs::exists(dir_ / "dlc/y.dlc"));
  EXPECT_EQ(1u, LogCount("Too many job files (at most 4096)"));
}

TEST_F(BoundedJobs, AJobThatCannotTakeItsNameIsNotStarted) {
  AddJob("a", JobFile("a", 3));
  ASSERT_TRUE(client_.RequestName("kyr.vel.kmard_a"));
  Run({{"a", 1, "ERROR: ms32_StartDataLogger: Job process did not get on the bus"}});
  EXPECT_NE(std::string::npos, DlcText("a").find("ACTIVE=0"));
  EXPECT_TRUE(!fs::exists(dir_ / "dlc/.kmard") || fs::is_empty(dir_ / "dlc/.kmard")) << "no job record is left";
  // The failed start holds no place: the bound still admits two jobs.
  AddJob("b", JobFile("b", 3));
  AddJob("c", JobFile("c", 3));
  Run({{"b", 1, "OK"}, {"c", 1, "OK"}});
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

using CallerGrowth = BoundedJobs;

// Every error text of a stream of refused calls reaches the log unchanged:
// their bound is met by a flood only.
TEST_F(CallerGrowth, EveryRefusedCallIsLogged) {
  const std::string refused = "ERROR: ms32_StartDataLogger: Error data logger configuration doesn't exist";
  for (int i = 0; i < 200; ++i) ASSERT_EQ(refused, Activate("none", 1));
  ASSERT_EQ("ERROR: ms32_StopDataLogger: Error data logger configuration doesn't exist", Activate("none", 0));
  EXPECT_EQ(200u, LogCount(refused + "\n"));
  EXPECT_EQ(1u, LogCount("ms32_StopDataLogger"));
  EXPECT_EQ(0u, LogCount("suppressed"));
}

// A huge argument is refused, and the memory it took goes back to the system.
TEST_F(CallerGrowth, AHugeArgumentLeavesNoMemoryBehind) {
  if (kSanitizerBuild) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
  if (!ProgramEmulator().empty()) GTEST_SKIP() << "under a user-mode emulator the resident size is the emulator's";
  const pid_t pid = kmard_->process().pid();
  ASSERT_EQ("ERROR: ms32_StartDataLogger: Error data logger configuration doesn't exist", Activate("none", 1));
  const long idle = ResidentKb(pid);
  for (int i = 0; i < 3; ++i) {
    const auto reply =
        client_.Call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", "CreateLogJob",
                     {std::string(30 << 20, 'a'), 3u, 900u, 1u, std::string("t"), 100u}, std::chrono::seconds(30));
    ASSERT_TRUE(reply);
    EXPECT_EQ("ERROR: ms32_GetDBusStringValue: String Value to large", reply->text);
  }
  ASSERT_EQ("ERROR: ms32_StartDataLogger: Error data logger configuration doesn't exist", Activate("none", 1));
  EXPECT_LT(ResidentKb(pid) - idle, 1024) << "idle " << idle << " kB";
}

}  // namespace
}  // namespace kmard::test
