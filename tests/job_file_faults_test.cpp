// A running job's file under faults: a file-size limit, a full volume, a
// restart, stray signals; and the counters it reports through ReqJobStatus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "dlfread/dlf_content.h"
#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;

using JobFileFaults = JobsOnBus;

// One "key=value" field of a ReqJobStatus answer; the error text runs to the end.
std::string StatusField(const std::string& answer, const std::string& key) {
  const size_t at = answer.find(";" + key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t begin = at + key.size() + 2;
  const size_t end = key == "error" ? std::string::npos : answer.find(';', begin);
  return answer.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

uint64_t StatusNumber(const std::string& answer, const std::string& key) {
  const std::string text = StatusField(answer, key);
  return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stoull(text);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// Every byte of the file decodes as headers and whole datasets.
::testing::AssertionResult WholeRecords(const std::string& path, size_t segments) {
  DlfContent content;
  if (ReadDlfFile(path.c_str(), content) != 0) return ::testing::AssertionFailure() << "unreadable " << path;
  if (content.torn) return ::testing::AssertionFailure() << "torn tail";
  if (!content.problems.empty()) return ::testing::AssertionFailure() << content.problems.front().text;
  if (content.segments.size() != segments) {
    return ::testing::AssertionFailure() << content.segments.size() << " segments, not " << segments;
  }
  for (const DlfSegment& segment : content.segments) {
    if (segment.variables.size() != 2) return ::testing::AssertionFailure() << "a header without its variables";
  }
  if (content.segments.back().datasets.empty()) return ::testing::AssertionFailure() << "no dataset";
  return ::testing::AssertionSuccess();
}

void SetFileSizeLimit(pid_t pid, rlim_t bytes) {
  rlimit limit;
  ASSERT_EQ(0, prlimit(pid, RLIMIT_FSIZE, nullptr, &limit));
  limit.rlim_cur = bytes;
  ASSERT_EQ(0, prlimit(pid, RLIMIT_FSIZE, &limit, nullptr)) << strerror(errno);
}

TEST_F(JobFileFaults, StatusCountsWhatReachedTheFile) {
  AddJob("trip", JobFile("trip", 3, 10, 10));
  ASSERT_EQ("OK", Activate("trip", 1));
  // The start answers before the job process owns its bus name.
  ASSERT_TRUE(WaitFor([&] { return CallJob("trip", "ReqJobStatus").substr(0, 11) == "OK;written="; }));
  ASSERT_TRUE(WaitFor([&] { return StatusNumber(CallJob("trip", "ReqJobStatus"), "written") >= 5; }));
  const uint64_t size = FileSize(Dlf("trip"));  // before the answer: the file only grows
  const std::string answer = CallJob("trip", "ReqJobStatus");
  EXPECT_EQ(1u, StatusNumber(answer, "full")) << answer;
  EXPECT_EQ(0u, StatusNumber(answer, "dropped")) << answer;
  EXPECT_EQ(0u, StatusNumber(answer, "errors")) << answer;
  EXPECT_EQ("0", StatusField(answer, "lost")) << answer;
  EXPECT_EQ("10", StatusField(answer, "period_ms"));
  EXPECT_EQ("", StatusField(answer, "error"));
  EXPECT_GE(StatusNumber(answer, "bytes"), size) << answer;
  EXPECT_TRUE(std::regex_match(StatusField(answer, "last"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
      << answer;
  ASSERT_EQ("OK", Activate("trip", 0));
}

// The size limit of the job's file: datasets are dropped and counted, not written.
TEST_F(JobFileFaults, StatusCountsDatasetsDroppedAtTheSizeLimit) {
  JobDescription job;
  job.name = "small";
  job.memSize = 400;
  job.basicSampleTime = 10;
  job.triggerTime = 10;
  job.variables = {"vehicle/dyn/speed", "vehicle/dyn/temp"};
  AddJob("small", JobFileText(job));
  ASSERT_EQ("OK", Activate("small", 1));
  ASSERT_TRUE(WaitFor([&] { return StatusNumber(CallJob("small", "ReqJobStatus"), "dropped") >= 3; }));
  const std::string answer = CallJob("small", "ReqJobStatus");
  EXPECT_EQ(0u, StatusNumber(answer, "errors")) << answer;
  EXPECT_LT(StatusNumber(answer, "bytes"), 400u) << answer;
  ASSERT_EQ("OK", Activate("small", 0));
}

// The job process's file-size limit lowered while it runs: it lives on, says so
// once, keeps only whole datasets, and goes on writing once the limit is lifted.
TEST_F(JobFileFaults, FileSizeLimitOnARunningJob) {
  AddJob("lim", JobFile("lim", 3, 10, 10));
  ASSERT_EQ("OK", Activate("lim", 1));
  ASSERT_TRUE(WaitForLines(Dlf("lim"), 5)) << kmard_->LogText();
  const pid_t pid = JobPid("lim");
  ASSERT_GT(pid, 0);
  // The limit at the file's size, so that no further dataset fits; the
  // diagnostic log, which the job writes too, stays below it.
  ASSERT_TRUE(WaitFor([&] { return FileSize(Dlf("lim")) > FileSize(dir_ / "kmard.log") + 2000; }));
  const uint64_t limit = FileSize(Dlf("lim"));
  SetFileSizeLimit(pid, limit);

  const std::string failed = ": DLF file " + Dlf("lim") + ": write failed: " + strerror(EFBIG);
  ASSERT_TRUE(kmard_->WaitForLog(failed)) << kmard_->LogText();
  ASSERT_TRUE(WaitFor([&] { return StatusNumber(CallJob("lim", "ReqJobStatus"), "errors") >= 3; }));
  EXPECT_TRUE(Alive(pid));
  EXPECT_EQ(1u, Count(kmard_->LogText(), failed)) << kmard_->LogText();
  EXPECT_LE(FileSize(Dlf("lim")), limit);
  EXPECT_TRUE(WholeRecords(Dlf("lim"), 1));
  const std::string answer = CallJob("lim", "ReqJobStatus");
  EXPECT_EQ("write " + Dlf("lim") + ": " + strerror(EFBIG), StatusField(answer, "error")) << answer;
  // The datasets the refused writes held are counted as lost, not as written.
  EXPECT_GT(StatusNumber(answer, "lost"), 0u) << answer;

  SetFileSizeLimit(pid, RLIM_INFINITY);
  ASSERT_TRUE(kmard_->WaitForLog(": DLF file " + Dlf("lim") + ": writing works again after "));
  ASSERT_TRUE(WaitFor([&] { return FileSize(Dlf("lim")) > limit + 200; }));
  ASSERT_EQ("OK", Activate("lim", 0));
  EXPECT_TRUE(WholeRecords(Dlf("lim"), 1));
  EXPECT_EQ(1u, Count(kmard_->LogText(), failed));
}

// A small volume of its own for the DLF folder, or, where no file system can be
// mounted, the file-size limit of the processes standing in for a full volume.
class FullVolume {
 public:
  explicit FullVolume(const std::string& folder) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") == 0;
  }
  ~FullVolume() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Takes the room that is left.
  void Fill() {
    std::ofstream filler(folder_ + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  void MakeRoom() { fs::remove(folder_ + "/filler"); }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// A job started on a volume that is full: no dataset goes to the file before
// its header; once there is room, header and datasets follow, readable.
TEST_F(JobFileFaults, JobStartedOnAFullVolumeWritesItsHeaderOnceThereIsRoom) {
  FullVolume volume(dir_ / "dlf");
  AddJob("vol", JobFile("vol", 3, 10, 10));
  size_t headers = 1;
  std::string failed = ": DLF file " + Dlf("vol") + ": header write failed: ";
  if (volume.mounted()) {
    volume.Fill();
    failed += strerror(ENOSPC);
  } else {
    // Without the right to mount, a file-size limit stands in for the full
    // volume: a first run leaves a file, then the daemon, whose limits a job
    // inherits, gets the file's size as its limit (its diagnostic log stays below).
    ASSERT_EQ("OK", Activate("vol", 1));
    ASSERT_TRUE(WaitFor([&] { return FileSize(Dlf("vol")) > FileSize(dir_ / "kmard.log") + 4000; }));
    ASSERT_EQ("OK", Activate("vol", 0));
    SetFileSizeLimit(kmard_->process().pid(), FileSize(Dlf("vol")));
    failed += strerror(EFBIG);
    headers = 2;
  }
  const uint64_t before = FileSize(Dlf("vol"));
  ASSERT_EQ("OK", Activate("vol", 1));
  ASSERT_TRUE(kmard_->WaitForLog(failed)) << kmard_->LogText();
  const pid_t pid = JobPid("vol");
  ASSERT_TRUE(WaitFor([&] { return StatusNumber(CallJob("vol", "ReqJobStatus"), "errors") >= 2; }));
  EXPECT_TRUE(Alive(pid));
  EXPECT_EQ(before, FileSize(Dlf("vol")));

  if (volume.mounted()) {
    volume.MakeRoom();
  } else {
    SetFileSizeLimit(pid, RLIM_INFINITY);
  }
  ASSERT_TRUE(kmard_->WaitForLog(": DLF file " + Dlf("vol") + ": writing works again after "));
  ASSERT_TRUE(WaitFor([&] { return WholeRecords(Dlf("vol"), headers); })) << WholeRecords(Dlf("vol"), headers);
  ASSERT_EQ("OK", Activate("vol", 0));
  EXPECT_TRUE(WholeRecords(Dlf("vol"), headers));
  EXPECT_EQ(1u, Count(kmard_->LogText(), failed));
}

// A csv job started twice: its second title line stands on a line of its own.
TEST_F(JobFileFaults, CsvJobStartedTwiceHasItsTitleOnItsOwnLine) {
  AddJob("twice", JobFile("twice", 3, 10, 10));
  for (int run = 0; run < 2; ++run) {
    const std::string before = ReadText(Dlf("twice"));
    ASSERT_EQ("OK", Activate("twice", 1));
    ASSERT_TRUE(WaitForLines(Dlf("twice"), Count(before, "\n") + 3)) << kmard_->LogText();
    ASSERT_EQ("OK", Activate("twice", 0));
  }
  const std::string text = ReadText(Dlf("twice"));
  const std::string title = "Timestamp;vehicle > dyn > speed [km/h];vehicle > dyn > temp [degC];";
  EXPECT_EQ(0u, text.find(title)) << text;
  const size_t second = text.find(title, 1);
  ASSERT_NE(std::string::npos, second) << text;
  EXPECT_EQ("\r\n", text.substr(second - 2, 2)) << text;
  EXPECT_TRUE(WholeRecords(Dlf("twice"), 2)) << text;
}

// Signals a deployment may send by mistake leave a job running; SIGTERM ends it
// through its exit sequence.
TEST_F(JobFileFaults, OnlySigtermEndsAJob) {
  AddJob("sig", JobFile("sig", 3, 10, 10));
  ASSERT_EQ("OK", Activate("sig", 1));
  ASSERT_TRUE(WaitForLines(Dlf("sig"), 2)) << kmard_->LogText();
  const pid_t pid = JobPid("sig");
  ASSERT_GT(pid, 0);
  struct {
    const char* name;
    int number;
  } const ignored[] = {{"HUP", SIGHUP},   {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM},
                       {"PIPE", SIGPIPE}, {"XFSZ", SIGXFSZ}, {"INT", SIGINT}};
  for (const auto& signal : ignored) {
    const uint64_t written = StatusNumber(CallJob("sig", "ReqJobStatus"), "written");
    ASSERT_EQ(0, kill(pid, signal.number));
    // Still serving and still writing after the signal.
    EXPECT_TRUE(WaitFor([&] { return StatusNumber(CallJob("sig", "ReqJobStatus"), "written") > written; }))
        << "SIG" << signal.name;
    EXPECT_TRUE(Alive(pid)) << "SIG" << signal.name;
  }
  // None of the daemon's dispositions stays in force in the job: the signals
  // above but SIGHUP are ignored, SIGCHLD has its default, SIGTERM and SIGHUP
  // (log reopen) are the job's: kept blocked and taken from its signal
  // descriptor, never ignored.
  const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
  const auto mask = [&](const std::string& key) {
    const size_t at = status.find("\n" + key + ":\t");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + key.size() + 3, 16), nullptr, 16);
  };
  const auto bit = [](int number) { return 1ull << (number - 1); };
  for (const auto& signal : ignored) {
    if (signal.number == SIGHUP) continue;
    EXPECT_TRUE(mask("SigIgn") & bit(signal.number)) << "SIG" << signal.name;
  }
  EXPECT_EQ(bit(SIGTERM) | bit(SIGHUP), mask("SigBlk") & (bit(SIGTERM) | bit(SIGHUP))) << status;
  EXPECT_EQ(0u, mask("SigIgn") & (bit(SIGTERM) | bit(SIGHUP))) << status;
  EXPECT_EQ(0u, mask("SigCgt") & (bit(SIGINT) | bit(SIGCHLD))) << status;
  EXPECT_EQ(0u, mask("SigIgn") & bit(SIGCHLD)) << status;

  const std::string stopped = "I'm stopped: Loggerjob pid: " + std::to_string(pid) + ":";
  EXPECT_EQ(std::string::npos, kmard_->LogText().find(stopped));
  ASSERT_EQ(0, kill(pid, SIGTERM));
  EXPECT_TRUE(kmard_->WaitForLog(stopped));
  ASSERT_EQ("OK", Activate("sig", 0));
  EXPECT_TRUE(WholeRecords(Dlf("sig"), 1));
}

// A job process shows as "kmard: job <name>" in ps and /proc.
TEST_F(JobFileFaults, JobProcessIsNamedAfterItsJob) {
  AddJob("engine", JobFile("engine", 3));
  ASSERT_EQ("OK", Activate("engine", 1));
  ASSERT_TRUE(WaitFor([&] { return JobPid("engine") > 0; }));
  const std::string proc = "/proc/" + std::to_string(JobPid("engine"));
  EXPECT_EQ("kmard: job engi\n", ReadText(proc + "/comm"));
  if (!ProgramEmulator().empty()) {
    ASSERT_EQ("OK", Activate("engine", 0));
    GTEST_SKIP() << "command lines not checked: under a user-mode emulator /proc/PID/cmdline shows the "
                    "emulator's own arguments, not the area the program rewrites";
  }
  std::string commandLine = ReadText(proc + "/cmdline");
  const size_t end = commandLine.find_last_not_of('\0');
  EXPECT_EQ("kmard: job engine", commandLine.substr(0, end + 1));
  EXPECT_EQ(std::string::npos, commandLine.substr(0, end + 1).find('\0'));
  if (fs::exists("/usr/bin/ps") || fs::exists("/bin/ps")) {
    Process ps({"ps", "-o", "args=", "-p", std::to_string(JobPid("engine"))});
    ASSERT_EQ(0, ps.Wait());
    EXPECT_EQ("kmard: job engine", ps.Stdout().substr(0, ps.Stdout().find_last_not_of(" \n") + 1));
  }
  // The daemon keeps its own command line.
  EXPECT_EQ(0u, ReadText("/proc/" + std::to_string(kmard_->process().pid()) + "/cmdline").find(ProgramPath("kmard")));
  ASSERT_EQ("OK", Activate("engine", 0));
}

}  // namespace
}  // namespace kmard::test
