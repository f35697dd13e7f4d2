// Bus-level benchmark of the whole daemon on a private bus, each figure printed
// as a ratio against a baseline measured in the same run:
//   - a bare libdbus method round trip on the same bus (an echo service in this process),
//   - a bare sleep loop (a child that sleeps to absolute deadlines) for wake-ups and CPU,
//   - a generated 20 x 10 x 50 datapool base built by the stand-in data service.
// Runs take a few seconds each, so the figures are medians of short series.
#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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

// A job of variables variables spread over two lists of two datapools.
JobDescription BenchJob(const std::string& name, int variables, int sampleTime, int format = 3) {
  JobDescription job;
  job.name = name;
  job.format = format;
  job.basicSampleTime = sampleTime;
  job.triggerTime = sampleTime;
  job.mechanism = 1;
  for (int i = 0; i < variables; ++i) {
    const int pool = i < kVars ? 3 : 17;
    const int list = i < kVars ? 2 : 7;
    job.variables.push_back(PoolName(pool) + "/" + ListName(list) + "/" + VarName(i % kVars));
  }
  return job;
}

// A bare bus service in this process: answers every method call with one string.
class EchoService {
 public:
  explicit EchoService(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    dbus_bus_register(connection_, &error);
    dbus_bus_request_name(connection_, "kyr.vel.benchecho", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    dbus_error_free(&error);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoService() {
    stop_ = true;
    thread_.join();
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }

 private:
  void Serve() {
    while (!stop_) {
      dbus_connection_read_write(connection_, 50);
      while (DBusMessage* call = dbus_connection_pop_message(connection_)) {
        if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
          DBusMessage* reply = dbus_message_new_method_return(call);
          const char* text = "OK";
          dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
          dbus_connection_send(connection_, reply, nullptr);
          dbus_message_unref(reply);
        }
        dbus_message_unref(call);
      }
    }
  }
  DBusConnection* connection_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// CPU time of a process in milliseconds, from its scheduler statistics.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

// Voluntary plus involuntary context switches: how often the process woke.
long WakeUps(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  long total = 0;
  while (std::getline(in, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// Sum of the named lines of a process's memory summary, in kB.
long MemoryKb(pid_t pid, std::initializer_list<const char*> keys) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long total = 0;
  while (std::getline(in, line)) {
    for (const char* key : keys) {
      if (line.rfind(key, 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}
long PrivateKb(pid_t pid) { return MemoryKb(pid, {"Private_Clean:", "Private_Dirty:"}); }
long ResidentKb(pid_t pid) { return MemoryKb(pid, {"Rss:"}); }

std::vector<pid_t> Children(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> pids;
  pid_t child;
  while (in >> child) pids.push_back(child);
  return pids;
}

// A child that sleeps to absolute deadlines of periodMs, the cheapest loop there is.
pid_t StartSleepLoop(int periodMs) {
  const pid_t pid = fork();
  if (pid == 0) {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
      next.tv_nsec += periodMs * 1000000L;
      while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  }
  return pid;
}

void EndChild(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The whole system on a private bus with the generated base.
class Bench {
 public:
  explicit Bench(const std::vector<std::string>& config = {}) : echo_(bus_.address()) {
    WriteText(dir_ / "base.txt", BaseDescription());
    data_ = std::make_unique<DataServiceStandIn>(bus_, dir_ / "base.txt", dir_ / "pools",
                                                 std::vector<std::string>{"--interval", "0"});
    if (!data_->WaitReady()) Abort("data service did not start");
    std::filesystem::create_directories(dir_ / "dlc");
    kmard_ = std::make_unique<KmardProcess>(bus_, dir_, config);
    if (!kmard_->WaitUntilServing()) Abort("kmard did not start");
  }

  [[noreturn]] static void Abort(const char* what) {
    fprintf(stderr, "bench_bus: %s\n", what);
    exit(1);
  }

  pid_t daemon() { return kmard_->process().pid(); }
  const TempDir& dir() const { return dir_; }
  BusClient& client() { return client_; }

  double BareRoundTripMs(int calls = 200) {
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
      const auto start = Clock::now();
      client_.Call("kyr.vel.benchecho", "/bench", "kyr.vel.bench", "Echo", {std::string("x")});
      times.push_back(Ms(Clock::now() - start));
    }
    return Median(times);
  }

  double TimedCall(const std::string& member, const std::vector<BusArg>& args, std::string* answer = nullptr) {
    const auto start = Clock::now();
    const std::string text = client_.CallDaemon(member, args);
    const double ms = Ms(Clock::now() - start);
    if (answer != nullptr) *answer = text;
    return ms;
  }

  void AddJob(const JobDescription& job, const std::string& folder = "dlc") {
    WriteText(dir_ / (folder + "/" + job.name + ".dlc"), JobFileText(job));
  }

  bool Start(const std::string& job, double* ms = nullptr) {
    std::string answer;
    const double t = TimedCall("ActivateLogJob", {job, uint32_t{1}}, &answer);
    if (ms != nullptr) *ms = t;
    if (answer != "OK") fprintf(stderr, "start %s: %s\n", job.c_str(), answer.c_str());
    return answer == "OK";
  }
  double Stop(const std::string& job) { return TimedCall("ActivateLogJob", {job, uint32_t{0}}); }

 private:
  PrivateBus bus_;
  TempDir dir_;
  EchoService echo_;
  BusClient client_{bus_.address()};
  std::unique_ptr<DataServiceStandIn> data_;
  std::unique_ptr<KmardProcess> kmard_;
};

void Row(const char* what, double value, double baseline, const char* unit, const char* baselineText) {
  printf("%-58s %10.3f %-4s  ratio %7.2f  (baseline %s %.3f)\n", what, value, unit,
         baseline > 0 ? value / baseline : 0.0, baselineText, baseline);
}

void JobStart(Bench& bench, double bare) {
  bench.AddJob(BenchJob("start", 100, 1000));
  std::vector<double> answers, cpu;
  for (int i = 0; i < 9; ++i) {
    double ms = 0;
    const double before = CpuMs(bench.daemon());
    if (!bench.Start("start", &ms)) return;
    cpu.push_back(CpuMs(bench.daemon()) - before);
    answers.push_back(ms);
    bench.Stop("start");
  }
  Row("ActivateLogJob, 100 variables, 20x10x50 base: answer p50", Median(answers), bare, "ms", "bare RT");
  Row("ActivateLogJob: daemon CPU per start p50", Median(cpu), bare, "ms", "bare RT");
}

void Memory(Bench& bench) {
  const long idle = ResidentKb(bench.daemon());
  std::vector<std::string> jobs;
  for (int i = 0; i < 5; ++i) {
    jobs.push_back("mem" + std::to_string(i));
    bench.AddJob(BenchJob(jobs.back(), 100, 1000));
    if (!bench.Start(jobs.back())) return;
  }
  usleep(300000);
  long most = 0;
  for (pid_t child : Children(bench.daemon())) most = std::max(most, PrivateKb(child));
  // Wake-ups of an idle 1000 ms job against a bare 1000 ms sleep loop, side by side.
  const std::vector<pid_t> children = Children(bench.daemon());
  const pid_t job = children.empty() ? -1 : children.front();
  const pid_t loop = StartSleepLoop(1000);
  const long jobBefore = WakeUps(job), loopBefore = WakeUps(loop);
  usleep(3000000);
  const double jobWakes = (WakeUps(job) - jobBefore) / 3.0;
  const double loopWakes = std::max(1L, WakeUps(loop) - loopBefore) / 3.0;
  EndChild(loop);
  // A method call to an idle job is still answered at once.
  std::vector<double> calls;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    bench.client().Call("kyr.vel.kmard_mem0", "/kyr/vel/kmard_mem0/Object", "kyr.vel.method", "ReqMaxDatasetSize");
    calls.push_back(Ms(Clock::now() - start));
  }
  for (const std::string& name : jobs) bench.Stop(name);
  const long daemonAfter = ResidentKb(bench.daemon());
  printf("%-58s %10ld kB\n", "largest private memory of 5 jobs, 100 variables each", most);
  printf("%-58s %10ld kB  (idle daemon %ld kB)\n", "daemon resident memory kept after 5 starts and stops",
         daemonAfter - idle, idle);
  Row("idle 1000 ms job: wake-ups per second", jobWakes, loopWakes, "/s", "sleep loop");
  Row("idle 1000 ms job: method round trip p50", Median(calls), bench.BareRoundTripMs(50), "ms", "bare RT");
}

void FastJob(Bench& bench) {
  bench.AddJob(BenchJob("fast", 100, 1));
  if (!bench.Start("fast")) return;
  usleep(300000);
  const std::vector<pid_t> children = Children(bench.daemon());
  if (children.empty()) return;
  const pid_t job = children.front();
  const pid_t loop = StartSleepLoop(1);
  const double jobCpu = CpuMs(job), loopCpu = CpuMs(loop);
  const long jobWakes = WakeUps(job), loopWakes = WakeUps(loop);
  usleep(2000000);
  const double jobUsed = CpuMs(job) - jobCpu, loopUsed = CpuMs(loop) - loopCpu;
  const double jobRate = (WakeUps(job) - jobWakes) / 2.0, loopRate = (WakeUps(loop) - loopWakes) / 2.0;
  EndChild(loop);
  bench.Stop("fast");
  Row("1 ms job, 100 variables, csv: CPU ms per second", jobUsed / 2.0, loopUsed / 2.0, "ms", "1 ms sleep loop");
  Row("1 ms job: wake-ups per second", jobRate, loopRate, "/s", "1 ms sleep loop");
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
    JobDescription job = BenchJob("period" + std::to_string(t), 4, t);
    bench.AddJob(job);
    if (!bench.Start(job.name)) return;
  }
  usleep(5200000);
  for (int t : times) bench.Stop("period" + std::to_string(t));
  for (int t : times) {
    const std::string name = "period" + std::to_string(t);
    char what[80];
    snprintf(what, sizeof what, "mean dataset period, sample time %d ms", t);
    Row(what, MeanPeriodMs(bench.dir() / ("dlf/" + name + ".dlf")), t, "ms", "sample time");
  }
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void StopAfterStart(Bench& bench, double bare) {
  bench.AddJob(BenchJob("quick", 4, 1000));
  std::vector<double> stops;
  for (int i = 0; i < 30; ++i) {
    if (!bench.Start("quick")) return;
    stops.push_back(bench.Stop("quick"));
  }
  Row("stop right after a start: answer p50", Percentile(stops, 0.5), bare, "ms", "bare RT");
  Row("stop right after a start: answer p90", Percentile(stops, 0.9), bare, "ms", "bare RT");
}

// Wake-ups of the idle daemon (no jobs, no watchdog) over 10 s.
void DaemonIdle(Bench& bench) {
  const pid_t daemon = bench.daemon();
  usleep(300000);
  const long before = WakeUps(daemon);
  usleep(10000000);
  printf("%-58s %10.2f /s\n", "idle daemon without watchdog: wake-ups per second", (WakeUps(daemon) - before) / 10.0);
}

// Round trip of every configuration method on one job folder.
void ConfigMethods(Bench& bench, const char* where) {
  const double bare = bench.BareRoundTripMs(100);
  struct Method {
    const char* member;
    std::function<std::vector<BusArg>(int)> args;
  };
  const auto condition = [](int i) -> std::vector<BusArg> {
    return {std::string("cfg0"), PoolName(3), ListName(2), VarName(i % kVars),
            std::string(">="),   1u,          5u,          std::string("AND")};
  };
  const std::vector<Method> methods = {
      {"CreateLogJob",
       [](int i) -> std::vector<BusArg> {
         return {"new" + std::to_string(i) + "_" + std::to_string(getpid()), 3u, 100000u, 10u, "bench", 100u};
       }},
      {"SetTimeTrigger",
       [](int i) -> std::vector<BusArg> {
         return {std::string("cfg0"), 100u + i};
       }},
      {"SetLogMechanism",
       [](int i) -> std::vector<BusArg> {
         return {std::string("cfg0"), uint8_t(1 + i % 4)};
       }},
      {"AddLogVar",
       [](int i) -> std::vector<BusArg> {
         return {std::string("cfg0"), PoolName(3), ListName(2), VarName(i % kVars), 0u};
       }},
      {"SetSaveCondition", condition},
      {"SetMasterSaveCondition", condition},
  };
  bench.client().CallDaemon("CreateLogJob", {std::string("cfg0"), 3u, 100000u, 10u, std::string("bench"), 100u});
  for (const Method& method : methods) {
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) times.push_back(bench.TimedCall(method.member, method.args(i)));
    char what[96];
    snprintf(what, sizeof what, "%s (%s): round trip p50", method.member, where);
    Row(what, Median(times), bare, "ms", "bare RT");
  }
}

// System calls of the daemon per configuration method, counted by strace
// when it is installed.
void SyscallCounts(Bench& bench) {
  if (access("/usr/bin/strace", X_OK) != 0) return;
  bench.client().CallDaemon("CreateLogJob", {std::string("sys0"), 3u, 100000u, 10u, std::string("bench"), 100u});
  struct Method {
    const char* member;
    std::vector<BusArg> args;
  };
  const std::vector<Method> methods = {
      {"SetTimeTrigger", {std::string("sys0"), 200u}},
      {"SetLogMechanism", {std::string("sys0"), uint8_t{2}}},
      {"AddLogVar", {std::string("sys0"), PoolName(3), ListName(2), VarName(1), 0u}},
      {"SetSaveCondition",
       {std::string("sys0"), PoolName(3), ListName(2), VarName(1), std::string(">="), 1u, 5u, std::string("AND")}},
  };
  constexpr int kCalls = 10;
  for (const Method& method : methods) {
    const std::string out = bench.dir() / "strace.txt";
    Process strace({"/usr/bin/strace", "-c", "-o", out, "-p", std::to_string(bench.daemon())});
    usleep(300000);  // attached
    for (int i = 0; i < kCalls; ++i) bench.client().CallDaemon(method.member, method.args);
    strace.Signal(SIGINT);
    strace.Wait();
    std::ifstream in(out);
    std::string line, total;
    while (std::getline(in, line)) {
      if (line.find("total") != std::string::npos) total = line;
    }
    std::istringstream fields(total);
    double percent = 0, seconds = 0, usecs = 0;
    long calls = 0;
    fields >> percent >> seconds >> usecs >> calls;
    printf("%-58s %10.1f\n", (std::string(method.member) + ": daemon system calls per call").c_str(),
           static_cast<double>(calls) / kCalls);
  }
}

}  // namespace
}  // namespace kmard::test

int main(int argc, char** argv) {
  using namespace kmard::test;
  const std::string only = argc > 1 ? argv[1] : "";
  auto want = [&](const char* part) { return only.empty() || only == part; };
  printf("bench_bus: the daemon on a private bus, %dx%dx%d datapool base\n", kPools, kLists, kVars);
  {
    Bench bench;
    const double bare = bench.BareRoundTripMs();
    printf("%-58s %10.3f ms\n", "bare libdbus round trip p50", bare);
    if (want("start")) JobStart(bench, bare);
    if (want("idle")) DaemonIdle(bench);
    if (want("stop")) StopAfterStart(bench, bare);
    if (want("memory")) Memory(bench);
    if (want("fast")) FastJob(bench);
    if (want("period")) Periods(bench);
    if (want("config")) ConfigMethods(bench, "disk");
    if (want("syscalls")) SyscallCounts(bench);
  }
  if (want("config")) {
    const std::string tmpfs = "/dev/shm/kmardbench" + std::to_string(getpid());
    {
      Bench bench({"DlcFolderTmp=" + tmpfs});
      ConfigMethods(bench, "tmpfs");
    }
    std::error_code ignored;
    std::filesystem::remove_all(tmpfs, ignored);
  }
  return 0;
}
