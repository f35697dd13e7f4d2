// What a job's restarts do to its log file, in all five formats and with
// values of every variable type that look like damage to a reader of lines
// (every byte 0x01-0xFF, CR, LF, ";", a large byte array of zeros): clean stops
// and starts, fetches and deletes, a daemon restart with static jobs never
// remove a byte that was written, and a killed job loses at most the dataset
// being written. Where the format can be decoded, the datasets read back are
// the values written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "dlfread/dlf_content.h"
#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;

std::string AllBytesHex() {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string hex;
  for (int b = 1; b <= 256; ++b) {
    hex += kDigits[(b & 0xFF) >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;  // 01 02 ... FF 00
}

std::string AllBytes() {
  std::string bytes;
  for (int b = 1; b <= 256; ++b) bytes += static_cast<char>(b & 0xFF);
  return bytes;
}

std::string Datapool() {
  return "pool t\n"
         "list all\n"
         "var u8 UINT8 1 0 - ramp:1:1\n"
         "var s8 SINT8 1 1 - const:-59\n"
         "var u16 UINT16 2 2 - const:3338\n"  // bytes LF CR in the binary formats
         "var s16 SINT16 2 4 - const:-3\n"
         "var u32 UINT32 4 8 - ramp:168430090:1\n"  // 0A 0A 0A 0A, rising
         "var s32 SINT32 4 12 - const:-7\n"
         "var f32 FLOAT32 4 16 - const:1.5\n"
         "var every AOBYTE 256 20 - const:" +
         AllBytesHex() +
         "\n"
         "var crlf AOBYTE 6 276 - const:0D0A3B0D0A3B\n"
         "var zero AOBYTE 8192 282 - const:00\n"
         "var semi STRING 16 8474 - const:a;b\n";
}

const std::vector<std::string> kNumbers = {"t/all/u8",  "t/all/s8",  "t/all/u16", "t/all/s16",
                                           "t/all/u32", "t/all/s32", "t/all/f32"};

// Per format: a job with every variable ("a"), and one whose datasets the
// format can decode ("d"): no CR LF inside a value, and in the column formats
// a single text column, so that the ";" it holds is told apart. The reader of
// lines does not take a CR LF inside a value for part of it.
struct Job {
  std::string name;
  int format;
  bool decodable;
};

std::vector<Job> Jobs() {
  std::vector<Job> jobs;
  for (int format = 1; format <= 5; ++format) {
    jobs.push_back({"a" + std::to_string(format), format, format >= 4});
    jobs.push_back({"d" + std::to_string(format), format, true});
  }
  jobs.push_back({"s3", 3, false});  // csv: two text columns that hold ";"
  return jobs;
}

std::string JobText(const Job& job) {
  JobDescription d;
  d.name = job.name;
  d.format = job.format;
  d.basicSampleTime = 20;
  d.triggerTime = 100;
  d.variables = kNumbers;
  d.variables.push_back("t/all/every");
  if (job.name[0] == 's') {
    d.variables.push_back("t/all/semi");
  } else if (job.name[0] == 'a') {
    d.variables.insert(d.variables.end(), {"t/all/crlf", "t/all/zero", "t/all/semi"});
  } else if (job.format == 1 || job.format >= 4) {
    d.variables.insert(d.variables.end(), {"t/all/zero", "t/all/semi"});
  }
  return JobFileText(d);
}

class Restarts : public JobsOnBus {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "static");
    for (const Job& job : Jobs()) WriteText(dir_ / ("static/" + job.name + ".dlc"), JobText(job));
    Start();
  }

  void Start() {
    WriteText(dir_ / "datapools.txt", Datapool());
    data_ = std::make_unique<DataServiceStandIn>(bus_, dir_ / "datapools.txt", dir_ / "pools");
    ASSERT_TRUE(data_->WaitReady());
    client_.AddMatch("type='signal',interface='kyr.vel.broadcast'");
    StartDaemon();
  }

  void StartDaemon() {
    kmard_ = std::make_unique<KmardProcess>(bus_, dir_,
                                            std::vector<std::string>{"StartUpConfiguration=TRUE", "SyncInterval=100"});
    ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
  }

  // Waits until every job's file is longer than it was.
  void WaitForGrowth(const std::map<std::string, std::string>& before) {
    for (const auto& entry : before) {
      const std::string& job = entry.first;
      const size_t size = entry.second.size();
      ASSERT_TRUE(WaitFor([&] { return ReadText(Dlf(job)).size() > size; })) << job << "\n" << kmard_->LogText();
    }
  }

  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const Job& job : Jobs()) files[job.name] = ReadText(Dlf(job.name));
    return files;
  }

  // Every byte of each file before is still at its place.
  void ExpectGrown(const std::map<std::string, std::string>& before, const char* step) {
    for (const auto& [job, text] : before) {
      const std::string now = ReadText(Dlf(job));
      EXPECT_TRUE(now.size() >= text.size() && now.compare(0, text.size(), text) == 0)
          << step << ": " << job << " lost bytes (" << text.size() << " before, " << now.size() << " now)";
    }
  }

  void StopAll() {
    for (const Job& job : Jobs()) ASSERT_EQ("OK", Activate(job.name, 0)) << job.name;
  }
  void StartAllJobs() {
    for (const Job& job : Jobs()) ASSERT_EQ("OK", Activate(job.name, 1)) << job.name << "\n" << kmard_->LogText();
  }
};

// The values a dataset may carry, by variable name, as the file's format shows them.
void ExpectWrittenValues(const Job& job, const DlfSegment& segment, const DlfDataset& dataset) {
  const bool ascii = job.format <= 3;
  for (const DlfValue& value : dataset.values) {
    const std::string name = segment.variables[value.variable].name;
    SCOPED_TRACE(job.name + " at " + std::to_string(dataset.offset) + ": " + name);
    if (name == "s8") {
      EXPECT_EQ(-59.0, value.Number());
    }
    if (name == "u16") {
      EXPECT_EQ(3338.0, value.Number());
    }
    if (name == "s16") {
      EXPECT_EQ(-3.0, value.Number());
    }
    if (name == "s32") {
      EXPECT_EQ(-7.0, value.Number());
    }
    if (name == "f32") {
      EXPECT_EQ(1.5, value.Number());
    }
    if (name == "u32") {
      EXPECT_GE(value.Number(), 168430090.0);
    }
    if (name == "every") {
      EXPECT_TRUE(value.bytes == (ascii ? AllBytes().substr(0, 255) : AllBytes()));
    }
    if (name == "zero") {
      EXPECT_TRUE(value.bytes == (ascii ? std::string() : std::string(8192, '\0')));
    }
    if (name == "semi") {
      EXPECT_EQ("a;b", value.bytes);
    }
    if (name == "crlf") {
      EXPECT_EQ(std::string("\r\n;\r\n;"), value.bytes);
    }
  }
}

TEST_F(Restarts, NeverRemoveAWrittenByte) {
  std::map<std::string, std::string> files = Files();
  WaitForGrowth(files);
  std::mt19937 random(std::random_device{}());

  // Clean stops and starts (five per job, fifty-five in all).
  for (int cycle = 0; cycle < 5; ++cycle) {
    StopAll();
    files = Files();
    StartAllJobs();
    WaitForGrowth(files);
    ExpectGrown(files, "stop and start");
  }

  // Fetches: the file handed over whole ("OK;0;"), then continued ("OK;1;"),
  // then the fetch file deleted (five turns per job).
  for (int turn = 0; turn < 5; ++turn) {
    for (const Job& job : Jobs()) {
      const std::string before = ReadText(Dlf(job.name));
      const std::string fetch = Dlf(job.name) + "_tmp";
      ASSERT_EQ("OK;0;" + fetch, CallJob(job.name, "RequestDLF", {std::string(job.name)}));
      const std::string handed = ReadText(fetch);
      EXPECT_TRUE(handed.compare(0, before.size(), before) == 0) << job.name << " handed over short";
    }
    files = Files();
    WaitForGrowth(files);
    files = Files();
    for (const Job& job : Jobs()) {
      ASSERT_EQ("OK;1;" + Dlf(job.name) + "_tmp", CallJob(job.name, "RequestDLF", {std::string(job.name)}));
    }
    WaitForGrowth(files);
    ExpectGrown(files, "second fetch");
    for (const Job& job : Jobs()) ASSERT_EQ("OK", CallJob(job.name, "DeleteDLF", {std::string(job.name), uint32_t{0}}));
  }

  // A daemon restart: its static jobs start again on their files.
  const std::map<std::string, std::string> beforeRestart = Files();
  std::map<std::string, pid_t> earlier;
  for (const Job& job : Jobs()) earlier[job.name] = JobPid(job.name);
  kmard_.reset();
  StartDaemon();
  // The jobs of the earlier daemon end before the static start begins them again.
  for (const auto& entry : earlier) {
    const std::string& job = entry.first;
    const pid_t pid = entry.second;
    ASSERT_TRUE(WaitFor([&] { return JobPid(job) > 0 && JobPid(job) != pid; }, std::chrono::seconds(30)))
        << job << "\n"
        << kmard_->LogText();
  }
  WaitForGrowth(Files());
  ExpectGrown(beforeRestart, "daemon restart");

  // Kills at random moments (two per job, twenty-two in all): at most the dataset being written is lost.
  for (int kill = 0; kill < 2; ++kill) {
    std::map<std::string, std::string> killed;
    std::map<std::string, size_t> largest;
    for (const Job& job : Jobs()) {
      const std::string answer = CallJob(job.name, "ReqMaxDatasetSize");
      ASSERT_EQ(0u, answer.rfind("OK;", 0)) << job.name << ": " << answer << "\n" << kmard_->LogText();
      largest[job.name] = std::stoul(answer.substr(3)) + 2;
      const pid_t pid = JobPid(job.name);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
      ASSERT_EQ(0, ::kill(pid, SIGKILL));
    }
    StopAll();  // reaps the killed processes: their files are as they left them
    files = Files();
    StartAllJobs();
    WaitForGrowth(files);
    for (const auto& [job, text] : files) {
      const std::string now = ReadText(Dlf(job));
      size_t same = 0;
      while (same < text.size() && same < now.size() && text[same] == now[same]) ++same;
      EXPECT_LE(text.size() - same, largest[job]) << job << ": more than the dataset being written lost";
    }
  }
  StopAll();

  for (const Job& job : Jobs()) {
    SCOPED_TRACE(job.name);
    DlfContent content;
    ASSERT_EQ(0, ReadDlfFile(Dlf(job.name).c_str(), content));
    size_t datasets = 0;
    for (const DlfSegment& segment : content.segments) {
      datasets += segment.datasets.size();
      if (!job.decodable) continue;
      for (const DlfDataset& dataset : segment.datasets) ExpectWrittenValues(job, segment, dataset);
    }
    if (!job.decodable) continue;
    EXPECT_GT(datasets, 10u);
    for (const DlfProblem& problem : content.problems) ADD_FAILURE() << problem.offset << ": " << problem.text;
  }
  // A csv text value holding ";" beside another text column cannot be told
  // apart: the dataset is kept, and the reader says why.
  DlfContent csv;
  ASSERT_EQ(0, ReadDlfFile(Dlf("s3").c_str(), csv));
  bool told = false;
  for (const DlfProblem& problem : csv.problems) told = told || problem.text.find("surplus") != std::string::npos;
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace kmard::test
