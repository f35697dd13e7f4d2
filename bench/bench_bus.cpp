// The daemon on a private bus, measured against baselines of the same run:
//   - bare_service, the cheapest libdbus service, on the same bus: round trip,
//     system calls per call, idle wake-ups, memory;
//   - sleep_loop, a bare loop sleeping to absolute deadlines: wake-ups of a job;
//   - csv_logger, a hand-written csv logger: CPU and system calls per sample;
//   - a generated 20 x 10 x 50 datapool base served by the data service stand-in.
// The programs under test are those of KMARD_PROGRAM_DIR (default: this build's),
// so that another build can be measured by the same bench.
//
//   bench_bus SECTION [--quick]
// runs one section and prints one line per figure, "row<TAB>key<TAB>value<TAB>baseline",
// and "note<TAB>text" for what it could not measure; bench/table.py gathers the
// rows of several rounds and builds into one table. --quick takes fewer samples.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dlfread/dlf_content.h"
#include "support/bus_client.h"
#include "support/job_files.h"
#include "support/kmard_process.h"
#include "support/private_bus.h"
#include "support/process.h"
#include "support/standins.h"
#include "testutil/temp_dir.h"

namespace kmard::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPools = 20;
constexpr int kLists = 10;
constexpr int kVars = 50;
const std::string kBenchDir = KMARD_BENCH_DIR;
bool quick = false;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}
double Median(const std::vector<double>& v) { return Percentile(v, 0.5); }

void Row(const char* key, double value, double baseline) {
  printf("row\t%s\t%.6g\t%.6g\n", key, value, baseline);
  fflush(stdout);
}
void Note(const std::string& text) {
  printf("note\t%s\n", text.c_str());
  fflush(stdout);
}

std::string PoolName(int p) { return "p" + std::to_string(p); }
std::string ListName(int l) { return "l" + std::to_string(l); }
std::string VarName(int v) { return "v" + std::to_string(v); }

std::string BaseDescription() {
  std::string text;
  for (int p = 0; p < kPools; ++p) {
    text += "pool " + PoolName(p) + "\n";
    for (int l = 0; l < kLists; ++l) {
      text += "list " + ListName(l) + "\n";
      for (int v = 0; v < kVars; ++v) {
        text += "var " + VarName(v) + " UINT32 4 " + std::to_string(v * 4) + " - ramp:" + std::to_string(v) +
                ":1 variable\n";
      }
    }
  }
  return text;
}

// A job of variables variables spread evenly over lists lists: list k is list
// k % 10 of datapool k * 7 % 20, so that 20 lists touch every datapool.
JobDescription BenchJob(const std::string& name, int variables, int lists, int sampleTime) {
  JobDescription job;
  job.name = name;
  job.format = 3;
  job.basicSampleTime = sampleTime;
  job.triggerTime = sampleTime;
  job.mechanism = 1;
  for (int i = 0; i < variables; ++i) {
    const int k = i % lists;
    job.variables.push_back(PoolName(k * 7 % kPools) + "/" + ListName(k % kLists) + "/" + VarName(i / lists % kVars));
  }
  return job;
}

// CPU time of a process in milliseconds, from its scheduler statistics.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

// The value of one line of /proc/<pid>/<file> ("Key: value ..."), summed over keys.
long ProcField(pid_t pid, const char* file, std::initializer_list<const char*> keys) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  long total = 0;
  while (std::getline(in, line)) {
    for (const char* key : keys) {
      if (line.rfind(key, 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}
// Voluntary context switches of every thread: how often the process went to
// sleep and woke again.
long WakeUps(pid_t pid) {
  long total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}
long PrivateKb(pid_t pid) { return ProcField(pid, "smaps_rollup", {"Private_Clean:", "Private_Dirty:"}); }
long ResidentKb(pid_t pid) { return ProcField(pid, "smaps_rollup", {"Rss:"}); }
long ProportionalKb(pid_t pid) { return ProcField(pid, "smaps_rollup", {"Pss:"}); }

std::vector<pid_t> Children(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> pids;
  pid_t child;
  while (in >> child) pids.push_back(child);
  return pids;
}

// Waits up to 5 s for text in of a child's standard output.
bool WaitForOutput(Process& process, const std::string& text) {
  return WaitFor([&] { return process.Stdout().find(text) != std::string::npos; }, std::chrono::seconds(5));
}

// Counts the system calls of pid (and its threads and children) while work runs,
// with strace -c: the total of its summary and the count of write calls; -1 as
// the total without strace or when it cannot attach. seconds is set to the time
// strace was attached.
struct CallCount {
  long total = -1;
  long writes = 0;
  double seconds = 0;
};
CallCount CountSystemCalls(const TempDir& dir, pid_t pid, const std::function<void()>& work) {
  CallCount count;
  if (access("/usr/bin/strace", X_OK) != 0) return count;
  const std::string out = dir / "strace.txt";
  unlink(out.c_str());
  Process strace({"/usr/bin/strace", "-c", "-f", "-o", out, "-p", std::to_string(pid)});
  if (!WaitFor([&] { return strace.Stderr().find("attached") != std::string::npos; }, std::chrono::seconds(5))) {
    return count;
  }
  const auto start = Clock::now();
  work();
  strace.Signal(SIGINT);
  strace.Wait();
  count.seconds = Ms(Clock::now() - start) / 1000;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double percent = 0, seconds = 0;
    long usecs = 0, calls = 0;
    if (!(fields >> percent >> seconds >> usecs >> calls)) continue;
    std::string word, last;
    while (fields >> word) last = word;
    if (last == "total") count.total = calls;
    if (last == "write") count.writes = calls;
  }
  return count;
}

// The whole system on a private bus with the generated base, and the bare
// service beside it.
class Bench {
 public:
  explicit Bench(const std::vector<std::string>& config = {}) {
    WriteText(dir_ / "base.txt", BaseDescription());
    data_ = std::make_unique<DataServiceStandIn>(bus_, dir_ / "base.txt", dir_ / "pools",
                                                 std::vector<std::string>{"--interval", "0"});
    if (!data_->WaitReady()) Abort("data service did not start");
    baseWritten_ = Clock::now();
    bare_ = std::make_unique<Process>(std::vector<std::string>{kBenchDir + "/bare_service"}, bus_.env());
    if (!WaitForOutput(*bare_, "ready")) Abort("bare service did not start");
    std::filesystem::create_directories(dir_ / "dlc");
    kmard_ = std::make_unique<KmardProcess>(bus_, dir_, config);
    if (!kmard_->WaitUntilServing()) Abort("kmard did not start");
    for (int i = 0; i < 20; ++i) BareCall();  // both connections warm
  }

  [[noreturn]] static void Abort(const char* what) {
    fprintf(stderr, "bench_bus: %s\n", what);
    exit(1);
  }

  // Waits until the datapool base is a few seconds old, as a base in the field
  // is: a file changed within the file system's clock tick of its reading is
  // read again at the next start.
  void AgeBase() { std::this_thread::sleep_until(baseWritten_ + std::chrono::milliseconds(2500)); }

  pid_t daemon() { return kmard_->process().pid(); }
  std::string kmardLog() const { return kmard_->LogText(); }
  size_t LogBytes() const { return kmardLog().size(); }
  pid_t bare() { return bare_->pid(); }
  const TempDir& dir() const { return dir_; }
  BusClient& client() { return client_; }

  // One call to the bare service, in milliseconds.
  double BareCall() {
    const auto start = Clock::now();
    client_.Call("kyr.vel.benchecho", "/bench", "kyr.vel.bench", "Echo", {std::string("x")});
    return Ms(Clock::now() - start);
  }
  double BareRoundTripMs(int calls) {
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) times.push_back(BareCall());
    return Median(times);
  }

  double TimedCall(const std::string& member, const std::vector<BusArg>& args, std::string* answer = nullptr) {
    const auto start = Clock::now();
    const std::string text = client_.CallDaemon(member, args);
    const double ms = Ms(Clock::now() - start);
    if (answer != nullptr) *answer = text;
    return ms;
  }

  void AddJob(const JobDescription& job) { WriteText(dir_ / ("dlc/" + job.name + ".dlc"), JobFileText(job)); }

  bool Start(const std::string& job, double* ms = nullptr) {
    std::string answer;
    const double t = TimedCall("ActivateLogJob", {job, uint32_t{1}}, &answer);
    if (ms != nullptr) *ms = t;
    if (answer != "OK") fprintf(stderr, "bench_bus: start %s: %s\n", job.c_str(), answer.c_str());
    return answer == "OK";
  }
  double Stop(const std::string& job) { return TimedCall("ActivateLogJob", {job, uint32_t{0}}); }

  // The job process of a running job: the daemon's child that is not the data service.
  pid_t OnlyJob() {
    const std::vector<pid_t> children = Children(daemon());
    return children.size() == 1 ? children.front() : -1;
  }

 private:
  PrivateBus bus_;
  TempDir dir_;
  BusClient client_{bus_.address()};
  std::unique_ptr<DataServiceStandIn> data_;
  Clock::time_point baseWritten_;
  std::unique_ptr<Process> bare_;
  std::unique_ptr<KmardProcess> kmard_;
};

// A start's answer, each start between two bare round trips, and the daemon's
// CPU per start; then the same while jobs at 10 ms run.
void JobStart(Bench& bench) {
  const int rounds = quick ? 7 : 15;
  bench.AddJob(BenchJob("start20", 100, 20, 1000));
  bench.AddJob(BenchJob("start2", 100, 2, 1000));
  struct Series {
    std::vector<double> answer, cpu, bare;
  };
  auto measure = [&](const char* job, Series& s) {
    for (int i = 0; i < rounds; ++i) {
      s.bare.push_back(bench.BareCall());
      double ms = 0;
      const double before = CpuMs(bench.daemon());
      if (!bench.Start(job, &ms)) return false;
      s.cpu.push_back(CpuMs(bench.daemon()) - before);
      s.answer.push_back(ms);
      bench.Stop(job);
      usleep(20000);  // the job process gone, the daemon idle again
    }
    return true;
  };
  Series twenty, two, busy;
  bench.AgeBase();
  // The two jobs in turn, so that neither has the quieter moments of the run.
  for (int pass = 0; pass < 2; ++pass) {
    if (!measure("start20", twenty) || !measure("start2", two)) return;
  }
  Row("start20", Median(twenty.answer), Median(twenty.bare));
  Row("start20_cpu", Median(twenty.cpu), Median(twenty.bare));
  Row("start2", Median(two.answer), Median(two.bare));
  if (quick) return;
  std::vector<std::string> running;
  for (int i = 0; i < 5; ++i) {
    running.push_back("busy" + std::to_string(i));
    bench.AddJob(BenchJob(running.back(), 20, 4, 10));
    if (!bench.Start(running.back())) return;
  }
  usleep(200000);
  if (!measure("start20", busy)) return;
  for (const std::string& job : running) bench.Stop(job);
  Row("start20_busy", Median(busy.answer), Median(twenty.answer));
}

// The daemon's resident memory after 5 starts and stops against its idle size;
// the private memory of a job against the bare service's; an idle 1000 ms job's
// wake-ups against a 1000 ms sleep loop; a method call to an idle job.
void Memory(Bench& bench) {
  usleep(200000);
  const long idle = ResidentKb(bench.daemon());
  bench.AddJob(BenchJob("mem", 100, 20, 1000));
  for (int i = 0; i < 5; ++i) {
    if (!bench.Start("mem")) return;
    bench.Stop("mem");
  }
  usleep(200000);
  Row("memory_after_starts", ResidentKb(bench.daemon()), idle);

  if (!bench.Start("mem")) return;
  usleep(300000);
  const pid_t job = bench.OnlyJob();
  if (job < 0) return;
  Row("job_private", PrivateKb(job), PrivateKb(bench.bare()));
  Process loop({kBenchDir + "/sleep_loop", "1000"});
  usleep(100000);
  const int seconds = quick ? 2 : 4;
  const long jobBefore = WakeUps(job), loopBefore = WakeUps(loop.pid());
  usleep(seconds * 1000000);
  Row("job_idle_wakeups", static_cast<double>(WakeUps(job) - jobBefore) / seconds,
      static_cast<double>(WakeUps(loop.pid()) - loopBefore) / seconds);
  std::vector<double> calls, bare;
  for (int i = 0; i < 30; ++i) {
    bare.push_back(bench.BareCall());
    const auto start = Clock::now();
    bench.client().Call("kyr.vel.kmard_mem", "/kyr/vel/kmard_mem/Object", "kyr.vel.method", "ReqMaxDatasetSize");
    calls.push_back(Ms(Clock::now() - start));
  }
  Row("job_round_trip", Median(calls), Median(bare));
  bench.Stop("mem");
}

// The idle daemon (no jobs, no watchdog) beside the idle bare service: wake-ups
// per second over the same seconds, resident and proportional memory.
void DaemonIdle(Bench& bench) {
  usleep(300000);
  const int seconds = quick ? 2 : 5;
  const long daemon = WakeUps(bench.daemon()), bare = WakeUps(bench.bare());
  usleep(seconds * 1000000);
  Row("daemon_idle_wakeups", static_cast<double>(WakeUps(bench.daemon()) - daemon) / seconds,
      static_cast<double>(WakeUps(bench.bare()) - bare) / seconds);
  Row("daemon_rss", ResidentKb(bench.daemon()), ResidentKb(bench.bare()));
  Row("daemon_pss", ProportionalKb(bench.daemon()), ProportionalKb(bench.bare()));
}

struct Method {
  const char* key;
  const char* member;
  std::function<std::vector<BusArg>(int)> args;
};

std::vector<Method> ConfigMethods() {
  const auto condition = [](int i) -> std::vector<BusArg> {
    return {std::string("cfg0"), PoolName(3), ListName(2), VarName(i % kVars),
            std::string(">="),   1u,          5u,          std::string("AND")};
  };
  return {
      {"config_create", "CreateLogJob",
       [](int i) -> std::vector<BusArg> {
         return {"new" + std::to_string(i) + "_" + std::to_string(getpid()), 3u, 100000u, 10u, "bench", 100u};
       }},
      {"config_trigger", "SetTimeTrigger",
       [](int i) -> std::vector<BusArg> {
         return {std::string("cfg0"), 100u + i};
       }},
      {"config_mechanism", "SetLogMechanism",
       [](int i) -> std::vector<BusArg> {
         return {std::string("cfg0"), uint8_t(1 + i % 4)};
       }},
      {"config_add_var", "AddLogVar",
       [](int i) -> std::vector<BusArg> {
         return {std::string("cfg0"), PoolName(3), ListName(2), VarName(i % kVars), 0u};
       }},
      {"config_save", "SetSaveCondition", condition},
      {"config_master", "SetMasterSaveCondition", condition},
  };
}

// Every configuration method on one job file in the temporary folder (on /tmp's
// file system), each call after a bare round trip.
void Config(Bench& bench) {
  bench.client().CallDaemon("CreateLogJob", {std::string("cfg0"), 3u, 100000u, 10u, std::string("bench"), 100u});
  const int calls = quick ? 15 : 40;
  for (const Method& method : ConfigMethods()) {
    std::vector<double> times, bare;
    for (int i = 0; i < calls; ++i) {
      bare.push_back(bench.BareCall());
      times.push_back(bench.TimedCall(method.member, method.args(i)));
    }
    Row(method.key, Median(times), Median(bare));
  }
}

// System calls of the daemon per configuration method, against those of the bare
// service per call, counted by strace.
void SystemCalls(Bench& bench) {
  bench.client().CallDaemon("CreateLogJob", {std::string("cfg0"), 3u, 100000u, 10u, std::string("bench"), 100u});
  constexpr int kCalls = 20;
  const long bare = CountSystemCalls(bench.dir(), bench.bare(), [&] {
                      for (int i = 0; i < kCalls; ++i) bench.BareCall();
                    }).total;
  if (bare <= 0) {
    Note("system calls: strace is missing or cannot attach; rows skipped");
    return;
  }
  for (const Method& method : ConfigMethods()) {
    if (std::string(method.key) == "config_master" || std::string(method.key) == "config_mechanism") continue;
    const long calls = CountSystemCalls(bench.dir(), bench.daemon(), [&] {
                         for (int i = 0; i < kCalls; ++i) bench.client().CallDaemon(method.member, method.args(i + 1));
                       }).total;
    Row((std::string("syscalls_") + (method.key + 7)).c_str(), static_cast<double>(calls) / kCalls,
        static_cast<double>(bare) / kCalls);
  }
}

// A 1 ms job of 100 variables over 20 lists in csv beside the hand-written csv
// logger at 1 ms: CPU per sample over the same seconds, wake-ups per sample and
// the system calls per sample beyond the write.
void FastJob(Bench& bench) {
  bench.AddJob(BenchJob("fast", 100, 20, 1));
  if (!bench.Start("fast")) return;
  Process logger({kBenchDir + "/csv_logger", "1", "100", bench.dir() / "logger.csv"});
  usleep(300000);
  const pid_t job = bench.OnlyJob();
  if (job < 0) return;
  const int seconds = quick ? 2 : 4;
  const double jobCpu = CpuMs(job), loggerCpu = CpuMs(logger.pid());
  const long jobWakes = WakeUps(job), loggerWakes = WakeUps(logger.pid());
  usleep(seconds * 1000000);
  const double samples = seconds * 1000.0;
  // microseconds per sample
  Row("fast_cpu", (CpuMs(job) - jobCpu) * 1000 / samples, (CpuMs(logger.pid()) - loggerCpu) * 1000 / samples);
  Row("fast_wakeups", (WakeUps(job) - jobWakes) / samples, (WakeUps(logger.pid()) - loggerWakes) / samples);
  // Every system call but the writes, per sample of the time strace was attached.
  auto second = [] { usleep(1000000); };
  const CallCount jobCalls = CountSystemCalls(bench.dir(), job, second);
  const CallCount loggerCalls = CountSystemCalls(bench.dir(), logger.pid(), second);
  if (jobCalls.total > 0 && loggerCalls.total > 0) {
    Row("fast_syscalls", static_cast<double>(jobCalls.total - jobCalls.writes) / (jobCalls.seconds * 1000),
        static_cast<double>(loggerCalls.total - loggerCalls.writes) / (loggerCalls.seconds * 1000));
  } else {
    Note("system calls per sample: strace is missing or cannot attach; row skipped");
  }
  logger.Signal(SIGKILL);
  bench.Stop("fast");
}

// CPU per job-sample of N jobs of 100 variables over 20 lists at 10 ms, for one
// job and for 20 side by side (flat when they scale linearly), against the
// hand-written csv logger at 10 ms.
void Scale(Bench& bench) {
  const int seconds = quick ? 2 : 3;
  Process logger({kBenchDir + "/csv_logger", "10", "100", bench.dir() / "logger.csv"});
  // Microseconds of CPU per job-sample of count jobs, and per sample of the
  // logger over the same seconds.
  auto perJobSample = [&](int count, double* loggerUs) {
    std::vector<std::string> jobs;
    for (int i = 0; i < count; ++i) {
      jobs.push_back("scale" + std::to_string(i));
      bench.AddJob(BenchJob(jobs.back(), 100, 20, 10));
      if (!bench.Start(jobs.back())) return 0.0;
    }
    usleep(300000);
    const std::vector<pid_t> pids = Children(bench.daemon());
    auto total = [&] {
      double ms = 0;
      for (pid_t pid : pids) ms += CpuMs(pid);
      return ms;
    };
    const double before = total(), loggerBefore = CpuMs(logger.pid());
    usleep(seconds * 1000000);
    const double used = total() - before;
    *loggerUs = (CpuMs(logger.pid()) - loggerBefore) * 1000 / (seconds * 100);
    for (const std::string& job : jobs) bench.Stop(job);
    return used * 1000 / (static_cast<double>(pids.size()) * seconds * 100);
  };
  double loggerOne = 0, loggerTwenty = 0;
  const double one = perJobSample(1, &loggerOne);
  const double twenty = perJobSample(20, &loggerTwenty);
  logger.Signal(SIGKILL);
  if (one <= 0 || twenty <= 0) return;
  Row("scale_1", one, loggerOne);
  Row("scale_20", twenty, one);
}

// Mean period between the datasets of a file, from their own time stamps.
double MeanPeriodMs(const std::string& path) {
  DlfContent content;
  if (ReadDlfFile(path.c_str(), content) != 0 || content.segments.empty()) return 0;
  const auto& sets = content.segments.back().datasets;
  if (sets.size() < 3) return 0;
  auto at = [](const DlfDataset& d) { return d.seconds * 1000.0 + d.milliseconds; };
  // The first dataset is written at the start, before the loop runs at its pace.
  return (at(sets.back()) - at(sets[1])) / static_cast<double>(sets.size() - 2);
}

void Periods(Bench& bench) {
  const int times[] = {2, 20, 1000};
  for (int t : times) {
    const JobDescription job = BenchJob("period" + std::to_string(t), 4, 2, t);
    bench.AddJob(job);
    if (!bench.Start(job.name)) return;
  }
  usleep(5200000);
  for (int t : times) bench.Stop("period" + std::to_string(t));
  for (int t : times) {
    const std::string name = "period" + std::to_string(t);
    Row(("period_" + std::to_string(t)).c_str(), MeanPeriodMs(bench.dir() / ("dlf/" + name + ".dlf")), t);
  }
}

// count children that only spin, to load the machine; killed at scope end.
class Spinners {
 public:
  explicit Spinners(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        for (volatile unsigned long n = 0;; n = n + 1) {
        }
      }
      pids_.push_back(pid);
    }
  }
  ~Spinners() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

// A stop right after the start's answer, against bare round trips; then the same
// with four spinning processes per core beside it.
void StopAfterStart(Bench& bench) {
  bench.AddJob(BenchJob("quick", 4, 2, 1000));
  auto series = [&](int count, const char* key) {
    std::vector<double> stops, bare;
    for (int i = 0; i < count; ++i) {
      bare.push_back(bench.BareCall());
      if (!bench.Start("quick")) return;
      stops.push_back(bench.Stop("quick"));
    }
    Row(key, Percentile(stops, 0.9), Percentile(bare, 0.9));
  };
  series(quick ? 20 : 40, "stop_p90");
  if (quick) return;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  Spinners load(static_cast<int>(4 * std::max(1L, cores)));
  usleep(200000);
  series(30, "stop_p90_load");
}

// Sends count refused calls (a start of a job that does not exist), at most
// 100 unanswered at a time, as fast as the daemon answers; the seconds taken.
double SendRefusedCalls(BusClient& client, int count) {
  DBusConnection* connection = client.connection();
  const auto start = Clock::now();
  int sent = 0, answered = 0;
  while (answered < count) {
    for (; sent < count && sent - answered < 100; ++sent) {
      MessagePtr call(dbus_message_new_method_call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard",
                                                   "ActivateLogJob"));
      AppendArgs(call.get(), {std::string("none"), uint32_t{1}});
      dbus_connection_send(connection, call.get(), nullptr);
    }
    dbus_connection_read_write(connection, 100);
    while (DBusMessage* raw = dbus_connection_pop_message(connection)) {
      MessagePtr message(raw);
      const int type = dbus_message_get_type(raw);
      if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) ++answered;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Refused calls and the log: a batch of 200 (every error line written) against
// a flood of 40,000, lines and log bytes per second of each.
void Flood(Bench& bench) {
  const std::string refused = "Error data logger configuration doesn't exist";
  auto count = [&] {
    const std::string log = bench.kmardLog();
    size_t n = 0;
    for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++n;
    return n;
  };
  size_t lines = count();
  size_t bytes = bench.LogBytes();
  double seconds = SendRefusedCalls(bench.client(), 200);
  Row("batch_lines", static_cast<double>(count() - lines), 200);
  const double batchRate = static_cast<double>(bench.LogBytes() - bytes) / seconds / 1000;
  lines = count();
  bytes = bench.LogBytes();
  seconds = SendRefusedCalls(bench.client(), 40000);
  Row("flood_lines", static_cast<double>(count() - lines), 40000);
  Row("flood_log_kBps", static_cast<double>(bench.LogBytes() - bytes) / seconds / 1000, batchRate);
  Note("flood of 40,000 refused calls took " + std::to_string(seconds) + " s");
}

// What the datasets of a job that writes one per sample tell of its samples:
// the share of sample times without a dataset, and the longest time between
// two datasets (from their own time stamps). Negative when the file holds too few.
struct Misses {
  double percent = -1;
  double largestGapMs = -1;
};
Misses MissedSamples(const std::string& path, int periodMs) {
  DlfContent content;
  if (ReadDlfFile(path.c_str(), content) != 0 || content.segments.empty()) return {};
  const auto& sets = content.segments.back().datasets;
  if (sets.size() < 3) return {};
  auto at = [](const DlfDataset& d) { return d.seconds * 1000.0 + d.milliseconds; };
  // The first dataset is written at the start, before the loop keeps its pace.
  Misses misses;
  const double expected = (at(sets.back()) - at(sets[1])) / periodMs + 1;
  misses.percent = std::max(0.0, 100 * (1 - static_cast<double>(sets.size() - 1) / expected));
  misses.largestGapMs = 0;
  for (size_t i = 2; i < sets.size(); ++i) misses.largestGapMs = std::max(misses.largestGapMs, at(sets[i]) - at(sets[i - 1]));
  return misses;
}

// A 1 ms job of 100 variables over 20 lists and a 10 ms job of the same, each
// alone and beside 4 processes that compute without pause, at a real-time
// priority (JobPriority=49) against the normal policy: samples missed and the
// largest gap between two datasets.
void Missed() {
  const int seconds = 4;
  struct Measured {
    Misses normal, realTime;
  };
  // [job][load]: job 0 at 1 ms, 1 at 10 ms; load 0 alone, 1 beside the spinners.
  Measured measured[2][2];
  const int periods[2] = {1, 10};
  for (const bool realTime : {false, true}) {
    Bench bench(realTime ? std::vector<std::string>{"JobPriority=49"} : std::vector<std::string>{});
    for (int load = 0; load < 2; ++load) {
      std::unique_ptr<Spinners> spinners;
      if (load == 1) spinners = std::make_unique<Spinners>(4);
      for (int j = 0; j < 2; ++j) {
        const std::string name = "miss" + std::to_string(periods[j]) + "_" + std::to_string(load);
        bench.AddJob(BenchJob(name, 100, 20, periods[j]));
        if (!bench.Start(name)) return;
        usleep(seconds * 1000000);
        bench.Stop(name);
        const Misses misses = MissedSamples(bench.dir() / ("dlf/" + name + ".dlf"), periods[j]);
        (realTime ? measured[j][load].realTime : measured[j][load].normal) = misses;
      }
    }
  }
  const char* const keys[2][2] = {{"missed_1_alone", "missed_1_hogs"}, {"missed_10_alone", "missed_10_hogs"}};
  const char* const gapKeys[2][2] = {{"gap_1_alone", "gap_1_hogs"}, {"gap_10_alone", "gap_10_hogs"}};
  for (int j = 0; j < 2; ++j) {
    for (int load = 0; load < 2; ++load) {
      const Measured& m = measured[j][load];
      if (m.normal.percent < 0 || m.realTime.percent < 0) {
        Note(std::string(keys[j][load]) + ": too few datasets; row skipped");
        continue;
      }
      Row(keys[j][load], m.realTime.percent, m.normal.percent);
      Row(gapKeys[j][load], m.realTime.largestGapMs, m.normal.largestGapMs);
    }
  }
}

}  // namespace
}  // namespace kmard::test

int main(int argc, char** argv) {
  using namespace kmard::test;
  // The rig lives on tmpfs, as the daemon's working folder does on a device
  // (/run): its job-file edits take the run-time path there, not the synced
  // one a folder on a disk gets.
  setenv("TMPDIR", "/dev/shm", 0);
  std::string section;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else {
      section = arg;
    }
  }
  const std::vector<std::pair<const char*, void (*)(Bench&)>> sections = {
      {"start", JobStart}, {"memory", Memory},        {"idle", DaemonIdle},
      {"config", Config},  {"syscalls", SystemCalls}, {"fast", FastJob},
      {"scale", Scale},    {"period", Periods},       {"stop", StopAfterStart},
      {"flood", Flood},
  };
  bool ran = false;
  // Two daemons in turn (normal and real-time jobs): the section makes its own.
  if (section == "missed") {
    Missed();
    return 0;
  }
  for (const auto& [name, run] : sections) {
    if (!section.empty() && section != name) continue;
    Bench bench;
    run(bench);
    ran = true;
  }
  if (!ran) {
    fprintf(stderr, "usage: bench_bus [start|memory|idle|config|syscalls|fast|scale|period|stop|flood|missed] [--quick]\n");
    return 2;
  }
  return 0;
}
