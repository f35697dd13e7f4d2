// A job whose sampling pass takes longer than its sample time: it still answers
// its methods, takes SIGHUP and SIGTERM within one pass, counts the samples it
// could not take and ends through its exit sequence when stopped.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "support/bus_client.h"
#include "support/job_files.h"
#include "support/kmard_process.h"
#include "support/standins.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;

// Two lists of 256 blocks of 64 KiB each, constant, and a counter. Each sample
// copies and compares 32 MiB, which takes several milliseconds on any machine:
// with a sample time of 1 ms every pass is late.
constexpr int kBlocksPerList = 256;
const char* const kLists[] = {"a", "b"};

std::string HeavyDatapool() {
  std::string text = "pool heavy\n";
  for (const char* list : kLists) {
    text += std::string("list ") + list + "\nvar count UINT32 4 0 - ramp:0:1\n";
    for (int i = 0; i < kBlocksPerList; ++i) {
      text += "var b" + std::to_string(i) + " AOBYTE 65536 " + std::to_string(4 + 65536 * i) + " - const:00\n";
    }
  }
  return text;
}

// Samples every millisecond, a dataset every second; unchanged blocks stay out of
// the datasets, so each one is small.
std::string HeavyJob() {
  JobDescription job;
  job.name = "heavy";
  job.format = 3;
  job.basicSampleTime = 1;
  job.triggerTime = 1000;
  job.saveHysteresis = 1;
  for (const char* list : kLists) {
    job.variables.push_back(std::string("heavy/") + list + "/count");
    for (int i = 0; i < kBlocksPerList; ++i)
      job.variables.push_back(std::string("heavy/") + list + "/b" + std::to_string(i));
  }
  return JobFileText(job);
}

// One "key=value" field of a ReqJobStatus answer as a number; -1 when missing.
long long StatusNumber(const std::string& answer, const std::string& key) {
  const size_t at = answer.find(";" + key + "=");
  if (at == std::string::npos) return -1;
  return std::stoll(answer.substr(at + key.size() + 2));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(OverloadedJob, AnswersTakesSignalsAndStopsThroughItsExitSequence) {
  PrivateBus bus;
  TempDir dir;
  SupervisorStandIn supervisor(bus);
  ASSERT_TRUE(supervisor.WaitReady());
  WriteText(dir / "datapools.txt", HeavyDatapool());
  DataServiceStandIn data(bus, dir / "datapools.txt", dir / "pools");
  ASSERT_TRUE(data.WaitReady());
  // Nothing is flushed by time: datasets reach the file only through the exit sequence.
  KmardProcess kmard(bus, dir, {"SyncInterval=600000"});
  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText();
  fs::create_directories(dir / "dlc");
  WriteText(dir / "dlc/heavy.dlc", HeavyJob());
  BusClient client(bus.address());
  client.AddMatch("type='signal',interface='kyr.vel.broadcast',member='GOODBYE'");
  ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string("heavy"), uint32_t{1}})) << kmard.LogText();
  ASSERT_TRUE(kmard.WaitForLog("Child on the Bus:kmard_heavy")) << kmard.LogText();
  const std::string log = kmard.LogText();
  const auto started = log.rfind(": I'm started: Data Logger heavy");
  ASSERT_NE(std::string::npos, started);
  const pid_t pid = std::stoi(log.substr(log.rfind(' ', started - 1) + 1));
  const std::string dlf = dir / "dlf/heavy.dlf";

  // Every call is answered while sampling misses its deadlines, and the answer
  // counts the misses. Wait until a dataset is held in the stream (its bytes
  // beyond what the file has): the stop below must flush it.
  std::string status;
  long long held = 0;
  auto call = [&](const char* member) {
    auto reply = client.Call("kyr.vel.kmard_heavy", "/kyr/vel/kmard_heavy/Object", "kyr.vel.method", member);
    return reply ? reply->text : "<no reply>";
  };
  ASSERT_TRUE(WaitFor([&] {
    status = call("ReqJobStatus");
    if (status.rfind("OK;", 0) != 0) return false;
    held = StatusNumber(status, "bytes");
    return StatusNumber(status, "missed") > 0 && fs::exists(dlf) && held > static_cast<long long>(fs::file_size(dlf));
  })) << status;
  EXPECT_EQ(0u, call("ReqMaxDatasetSize").rfind("OK;", 0));
  EXPECT_EQ(1u, Count(kmard.LogText(), ": sampling cannot keep up with its period of 1 ms: samples are missed"))
      << kmard.LogText();

  // SIGHUP: the overloaded job reopens its log (the daemon does not), so the
  // new file appears and takes the job's lines from then on.
  fs::rename(dir / "kmard.log", dir / "kmard.log.1");
  ASSERT_EQ(0, kill(pid, SIGHUP));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "kmard.log"); })) << "the job did not reopen its log";

  // The stop comes through SIGTERM from the daemon, which kills a job that does
  // not end within its deadline.
  ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string("heavy"), uint32_t{0}}));
  auto goodbye = client.WaitForSignal("kyr.vel.broadcast", "GOODBYE");
  ASSERT_TRUE(goodbye);
  EXPECT_EQ("/kyr/vel/kmard_heavy/Object", goodbye->path);
  EXPECT_TRUE(supervisor.WaitForRecords("CancelWatchdog pid=" + std::to_string(pid) + " "))
      << supervisor.process().Stdout();
  ASSERT_TRUE(kmard.WaitForLog("I'm stopped: Loggerjob pid: " + std::to_string(pid) + ":"));
  EXPECT_GE(static_cast<long long>(fs::file_size(dlf)), held) << "the held datasets were flushed";
  const std::string rotated = ReadText(dir / "kmard.log.1");
  const std::string after = kmard.LogText();
  for (const std::string& text : {rotated, after}) EXPECT_EQ(std::string::npos, text.find("did not end within"));
  // One line where the stretch of misses began, one with its count where it ended.
  EXPECT_EQ(1u, Count(rotated + after, "sampling cannot keep up"));
  const size_t ended = after.find(": sampling ended behind its period: ");
  ASSERT_NE(std::string::npos, ended) << after;
  EXPECT_GT(std::stoll(after.substr(ended + 36)), 0) << after;
  EXPECT_EQ(1u, Count(after, "samples missed"));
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

// A real-time job (JobPriority) that cannot keep up never pauses: its time
// limit takes it back to the normal policy, with one line, and it goes on
// sampling and answering.
TEST(OverloadedJob, RealTimeJobThatNeverPausesGoesBackToTheNormalPolicy) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to take a real-time priority";
  // Locking every mapped page would fault in the sanitizer's whole shadow memory.
  if (kSanitizerBuild) GTEST_SKIP() << "the sanitizer's shadow memory cannot be locked";
  PrivateBus bus;
  TempDir dir;
  WriteText(dir / "datapools.txt", HeavyDatapool());
  DataServiceStandIn data(bus, dir / "datapools.txt", dir / "pools");
  ASSERT_TRUE(data.WaitReady());
  KmardProcess kmard(bus, dir, {"JobPriority=10"});
  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText();
  EXPECT_EQ(SCHED_OTHER, sched_getscheduler(kmard.process().pid())) << "the daemon stays at the normal policy";
  fs::create_directories(dir / "dlc");
  WriteText(dir / "dlc/heavy.dlc", HeavyJob());
  BusClient client(bus.address());
  ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string("heavy"), uint32_t{1}})) << kmard.LogText();
  ASSERT_TRUE(kmard.WaitForLog(": real-time sampling: SCHED_FIFO priority 10, pages locked")) << kmard.LogText();
  ASSERT_TRUE(kmard.WaitForLog(": real-time sampling ended: a pass ran 200 ms without a pause")) << kmard.LogText();
  const std::string log = kmard.LogText();
  const auto started = log.rfind(": I'm started: Data Logger heavy");
  ASSERT_NE(std::string::npos, started);
  const pid_t pid = std::stoi(log.substr(log.rfind(' ', started - 1) + 1));
  EXPECT_EQ(SCHED_OTHER, sched_getscheduler(pid));
  auto reply = client.Call("kyr.vel.kmard_heavy", "/kyr/vel/kmard_heavy/Object", "kyr.vel.method", "ReqJobStatus");
  ASSERT_TRUE(reply);
  EXPECT_EQ(0u, reply->text.rfind("OK;", 0)) << reply->text;
  ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string("heavy"), uint32_t{0}}));
  ASSERT_TRUE(kmard.WaitForLog("I'm stopped: Loggerjob pid: " + std::to_string(pid) + ":")) << kmard.LogText();
  EXPECT_EQ(1u, Count(kmard.LogText(), "real-time sampling ended"));
}

}  // namespace
}  // namespace kmard::test
