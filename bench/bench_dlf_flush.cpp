// What a durable flush of a job's DLF stream (DurableSync=1: write, then
// fdatasync) costs against a plain one (write only), side by side in one run:
// on the build folder's file system (a disk) and on tmpfs (/dev/shm). Each
// flush carries 4 KiB of datasets, what a csv job with a few variables at 10 ms
// gathers in one second. The ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "logformat/dlf_stream.h"

namespace kmard {
namespace {

constexpr size_t kDataset = 64;
constexpr size_t kDatasetsPerFlush = 64;
// The file is begun again after this many bytes, so that the run does not fill the disk.
constexpr size_t kRestartAt = 64 * 1024 * 1024;

const char* const kFolders[] = {KMARD_BINARY_DIR, "/dev/shm"};

void BM_DlfFlush(benchmark::State& state) {
  const bool durable = state.range(0) == 1;
  const std::string path = std::string(kFolders[state.range(1)]) + "/bench_dlf_flush." + std::to_string(getpid());
  std::string dataset(kDataset - 1, '7');
  dataset.insert(0, "\n");
  DlfStream stream;
  stream.SetDurable(durable);
  if (!stream.Open(path.c_str())) {
    state.SkipWithError(("cannot open " + path).c_str());
    return;
  }
  for (auto _ : state) {
    for (size_t i = 0; i < kDatasetsPerFlush; ++i) stream.Append(dataset.data(), dataset.size());
    if (!stream.Flush()) state.SkipWithError("flush failed");
    if (static_cast<size_t>(stream.Position()) >= kRestartAt) {
      state.PauseTiming();
      stream.Close();
      unlink(path.c_str());
      stream.Open(path.c_str());
      state.ResumeTiming();
    }
  }
  stream.Close();
  unlink(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataset * kDatasetsPerFlush));
}
BENCHMARK(BM_DlfFlush)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"durable", "tmpfs"})->UseRealTime();

// Keeps the mean time of every run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (int tmpfs = 0; tmpfs < 2; ++tmpfs) {
      const std::string where = tmpfs == 1 ? "tmpfs (/dev/shm)" : "the build folder's file system";
      const auto plain = times_.find("BM_DlfFlush/durable:0/tmpfs:" + std::to_string(tmpfs) + "/real_time");
      const auto durable = times_.find("BM_DlfFlush/durable:1/tmpfs:" + std::to_string(tmpfs) + "/real_time");
      if (plain == times_.end() || durable == times_.end() || plain->second <= 0) continue;
      printf("durable flush / plain flush on %s: %.1f\n", where.c_str(), durable->second / plain->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace kmard

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kmard::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
