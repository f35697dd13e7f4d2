// The job process's work per sample, against baselines built the obvious way:
// - sampling pass over 100 variables vs. a temporary buffer allocated per value;
// - one evaluation of 8 save conditions vs. a result array allocated per evaluation;
// - one full dataset of 100 variables in each format vs. snprintf into a string
//   per value (ASCII) or one fwrite per value (binary).
// Datasets go to /dev/null, so the numbers are the cost of assembling and handing
// over a dataset, not of the disk.
#include <benchmark/benchmark.h>
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/data_types.h"
#include "common/operator_codes.h"
#include "datapool/catalog.h"
#include "jobprocess/conditions.h"
#include "logformat/dataset_timestamp.h"
#include "logformat/dataset_writer.h"
#include "logformat/dlf_format.h"
#include "logformat/test_job.h"

namespace kmard {
namespace {

// Each of the 100 variables gets a 16-byte slot in BenchPool's segment, and every benchmark
// reports its item count as iterations times this number, so rates come out per variable.
constexpr int kVariables = 100;

// Type of variable i: a mix of every numeric type and short texts.
uint32_t TypeOf(int i) {
  // Types cycle with i % 8, so among the 100 variables FLOAT32 comes up twice per cycle (slots 4
  // and 6), and STRING falls on i = 7, 15, …, 95, which makes 12 text variables.
  static const uint32_t kTypes[] = {kDataTypeUint8,   kDataTypeSint16, kDataTypeUint32,  kDataTypeSint32,
                                    kDataTypeFloat32, kDataTypeUint16, kDataTypeFloat32, kDataTypeString};
  return kTypes[i % 8];
}
// The default of 4 covers UINT32, SINT32 and FLOAT32. STRING takes 16 bytes, the whole slot, so no
// size here exceeds the 16-byte spacing the pool and the scratch buffer use.
uint32_t SizeOf(uint32_t type) {
  switch (type) {
    case kDataTypeUint8:
      return 1;
    case kDataTypeSint16:
    case kDataTypeUint16:
      return 2;
    case kDataTypeString:
      return 16;
    default:
      return 4;
  }
}

// One datapool "bench" with one list "all" of 100 variables, values in a local segment.
class BenchPool {
 public:
  // The segment holds 100 × 16 = 1600 bytes, and each descriptor's data points at offset i * 16
  // inside it. Those addresses stay valid only while the vector is never resized after
  // construction.
  BenchPool() : segment_(kVariables * 16) {
    catalog.pools.resize(1);
    catalog.poolCount = 1;
    strcpy(catalog.pools[0].name, "bench");
    catalog.pools[0].lists.resize(1);
    catalog.pools[0].listCount = 1;
    VarListEntry& list = catalog.pools[0].lists[0];
    strcpy(list.name, "all");
    list.vars.resize(kVariables);
    list.varCount = kVariables;
    for (int i = 0; i < kVariables; ++i) {
      VarDescriptor& d = list.vars[i];
      memset(&d, 0, sizeof d);
      snprintf(d.name, sizeof d.name, "var%d", i);
      d.typeId = static_cast<int32_t>(TypeOf(i));
      d.size = static_cast<int32_t>(SizeOf(TypeOf(i)));
      d.offset = i * 16;
      d.data = segment_.data() + d.offset;
    }
    // Initial values are filled in before any job copies them, so MakeBenchJob's first read sees
    // defined bytes.
    Fill(1);
  }
  ~BenchPool() { ReleaseCatalog(catalog); }

  // Realistic values that move with step.
  void Fill(int step) {
    for (int i = 0; i < kVariables; ++i) {
      uint8_t* at = segment_.data() + i * 16;
      switch (TypeOf(i)) {
        case kDataTypeUint8:
          *at = static_cast<uint8_t>(i + step);
          break;
        case kDataTypeSint16: {
          const int16_t v = static_cast<int16_t>(-300 * i + step);
          memcpy(at, &v, 2);
          break;
        }
        case kDataTypeUint16: {
          const uint16_t v = static_cast<uint16_t>(700 * i + step);
          memcpy(at, &v, 2);
          break;
        }
        case kDataTypeFloat32: {
          const float v = 21.5f + 0.37f * static_cast<float>(i * step);
          memcpy(at, &v, 4);
          break;
        }
        case kDataTypeString:
          // A limit of 16 writes at most 15 characters plus the terminator, so the text never
          // leaves its slot.
          snprintf(reinterpret_cast<char*>(at), 16, "state%d", (i + step) % 7);
          break;
        default: {
          // UINT32 and SINT32 both land here and store the same int32 bit pattern, e.g. var 2 with
          // step 1 holds 246911.
          const int32_t v = 123456 * i - step;
          memcpy(at, &v, 4);
          break;
        }
      }
    }
  }

  // The catalog is public because the benchmarks hand it to job setup and to the datapool read
  // calls.
  DatapoolCatalog catalog;

 private:
  std::vector<uint8_t> segment_;
};

// Where the loader would point variable i of the bench datapool: its place in the segment.
const uint8_t* SourceOf(const DatapoolCatalog& catalog, int i) {
  // Asks for pool 0, list 0, variable i, and returns the descriptor's data pointer only when the
  // lookup returns 0, otherwise nullptr.
  VarDescriptor d;
  return gs32_datapool_get_var_info(catalog, 0, 0, i, &d) == 0 ? d.data : nullptr;
}

void MakeBenchJob(const DatapoolCatalog& catalog, LogJob& job, LogFormat format, int32_t saveHysteresis) {
  std::vector<test::VariableDescription> variables;
  for (int i = 0; i < kVariables; ++i) {
    variables.push_back({"var" + std::to_string(i), TypeOf(i), SizeOf(TypeOf(i)), 0, 0, i});
  }
  // Variables are named "varN" with the same type and size as the pool's descriptors, so the job's
  // entries line up index for index with the catalog.
  test::MakeJob(job, format, 0xFFFFFFFFu, 1, variables);
  for (int i = 0; i < kVariables; ++i) {
    job.variables[i].saveHysteresis = saveHysteresis;
    job.variables[i].source = SourceOf(catalog, i);
    // The live value starts as a copy of the segment, so the first comparison is made against the
    // current datapool contents.
    gs32_datapool_read_var(catalog, 0, 0, i, job.values[i].value.get(), job.variables[i].size);
  }
  // The scratch buffer gets 16 bytes, the size of the largest variable (STRING).
  job.sampleScratch.Allocate(16);
}

// ---- Sampling pass ----------------------------------------------------------

void BM_SamplingPass(benchmark::State& state) {
  BenchPool pool;
  LogJob job;
  MakeBenchJob(pool.catalog, job, LogFormat::kAsciiCsv, 0);
  for (auto _ : state) {
    SamplingPass(&job);
    // Keeping the first change flag observable stops the compiler from discarding the pass.
    benchmark::DoNotOptimize(job.values[0].changed);
  }
  state.SetItemsProcessed(state.iterations() * kVariables);
}
BENCHMARK(BM_SamplingPass);

// Obvious: a zeroed temporary of the variable's size per value, compared as a
// number decoded into double precision.
double Decode(uint32_t type, const uint8_t* p) {
  switch (type) {
    case kDataTypeUint8:
      return *p;
    case kDataTypeSint16: {
      int16_t v;
      memcpy(&v, p, 2);
      return v;
    }
    case kDataTypeUint16: {
      uint16_t v;
      memcpy(&v, p, 2);
      return v;
    }
    case kDataTypeUint32: {
      uint32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    case kDataTypeSint32: {
      int32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    default: {
      float v;
      memcpy(&v, p, 4);
      return v;
    }
  }
}

void BM_SamplingPass_Baseline(benchmark::State& state) {
  BenchPool pool;
  LogJob job;
  MakeBenchJob(pool.catalog, job, LogFormat::kAsciiCsv, 0);
  for (auto _ : state) {
    for (int i = 0; i < kVariables; ++i) {
      SampleCondition& v = job.variables[i];
      SampledValue& live = job.values[i];
      // The calloc and free for each value are the per-value allocation this baseline exists to
      // measure.
      uint8_t* fresh = static_cast<uint8_t*>(calloc(1, v.size));
      gs32_datapool_read_var(pool.catalog, v.datapoolIndex, v.listIndex, v.varIndex, fresh, v.size);
      bool changed;
      if (v.typeId == kDataTypeString) {
        // Text counts as changed when its bytes differ within the size, or whenever hysteresis is
        // 0.
        changed = strncmp(reinterpret_cast<char*>(fresh), reinterpret_cast<char*>(live.value.get()), v.size) != 0 ||
                  v.saveHysteresis == 0;
      } else {
        const double n = Decode(v.typeId, fresh), s = Decode(v.typeId, live.value.get());
        // A number counts as changed outside the open band (s - h, s + h), e.g. with s = 10 and h
        // = 2, 12 counts but 11 does not. With the hysteresis of 0 set here, n >= s always holds,
        // so all 100 values are copied on every pass.
        changed = n >= s + v.saveHysteresis || n <= s - v.saveHysteresis;
      }
      if (changed) {
        memcpy(live.value.get(), fresh, v.size);
        live.changed = 1;
      }
      free(fresh);
    }
    benchmark::DoNotOptimize(job.values[0].changed);
  }
  state.SetItemsProcessed(state.iterations() * kVariables);
}
BENCHMARK(BM_SamplingPass_Baseline);

// ---- Save condition evaluation ----------------------------------------------

constexpr int kConditions = 8;

// Builds 8 conditions on variables 0 to 7: the logic operator cycles through 1 to 4, the concat
// operator through 1 to 3, the threshold is 10 × i and the hysteresis is 2. Each state's value
// buffer is zeroed and sized to its variable.
void MakeConditions(const DatapoolCatalog& catalog, LogJob& job) {
  job.saveConditions.Allocate(kConditions);
  job.saveStates.Allocate(kConditions);
  for (int i = 0; i < kConditions; ++i) {
    SaveCondition& c = job.saveConditions[i];
    c.varIndex = i;
    c.typeId = TypeOf(i);
    c.size = SizeOf(c.typeId);
    job.saveStates[i].value.reset(new uint8_t[c.size]());
    c.source = SourceOf(catalog, i);
    c.logicOperator = static_cast<uint32_t>(1 + i % 4);
    c.threshold = 10 * i;
    c.hysteresis = 2;
    c.concatOperator = static_cast<uint32_t>(1 + i % 3);
  }
}

void BM_SaveConditions(benchmark::State& state) {
  BenchPool pool;
  LogJob job;
  MakeConditions(pool.catalog, job);
  uint8_t result = 0;
  for (auto _ : state) {
    EvaluateSaveConditions(&job, 0, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SaveConditions);

// Obvious: a result array allocated per evaluation, then a second pass to combine.
void BM_SaveConditions_Baseline(benchmark::State& state) {
  BenchPool pool;
  LogJob job;
  MakeConditions(pool.catalog, job);
  uint8_t result = 0;
  for (auto _ : state) {
    // Zeroed results leave a condition whose read failed at 0 in the combination.
    uint8_t* results = static_cast<uint8_t*>(calloc(kConditions, 1));
    for (int i = 0; i < kConditions; ++i) {
      SaveCondition& c = job.saveConditions[i];
      ConditionState& s = job.saveStates[i];
      if (gs32_datapool_read_var(pool.catalog, c.datapoolIndex, c.listIndex, c.varIndex, s.value.get(), c.size) != 0)
        continue;
      // The hysteresis in effect depends on the previous result, so each pass stores its result
      // back into the state for the next one.
      const int32_t h = EffectiveHysteresis(c.logicOperator, s.previousResult, c.hysteresis);
      results[i] = ConditionTest(c.typeId, s.value.get(), c.logicOperator, c.threshold, h);
      s.previousResult = results[i];
    }
    // Folds left to right: results[i + 1] = op_i(results[i], results[i + 1]), with the last
    // element as the answer. E.g. 1, 0, 1 with And then Or gives 1 && 0 = 0, then 0 || 1 = 1. Any
    // concat operator other than And or Or acts as XOR, and the last condition's operator is never
    // read.
    for (int i = 0; i + 1 < kConditions; ++i) {
      const uint8_t a = results[i], b = results[i + 1];
      switch (job.saveConditions[i].concatOperator) {
        case kConcatAnd:
          results[i + 1] = a && b;
          break;
        case kConcatOr:
          results[i + 1] = a || b;
          break;
        default:
          results[i + 1] = a != b;
      }
    }
    result = results[kConditions - 1];
    free(results);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SaveConditions_Baseline);

// ---- One full dataset of 100 variables --------------------------------------

void BM_Dataset(benchmark::State& state) {
  // The range value is cast straight to LogFormat. DenseRange(1, 5) covers every format from 1 to
  // 5, ASCII and binary alike.
  const LogFormat format = static_cast<LogFormat>(state.range(0));
  BenchPool pool;
  LogJob job;
  MakeBenchJob(pool.catalog, job, format, 0);
  DlfStream stream;
  if (!stream.Open("/dev/null")) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    if (ms32_LogDatasetToFile(&job, &stream, 1) != 0) state.SkipWithError("dataset refused");
  }
  state.SetItemsProcessed(state.iterations() * kVariables);
}
BENCHMARK(BM_Dataset)->DenseRange(1, 5)->ArgName("format");

// Appends day.month.year hours:minutes:seconds, then ':' and milliseconds without zero padding (5
// ms gives ":5"), then ';'.
void TimestampText(std::string& line) {
  timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char date[32], text[80];
  strftime(date, sizeof date, "%d.%m.%y %T", &local);
  snprintf(text, sizeof text, "%s:%ld;", date, static_cast<long>(now.tv_usec / 1000));
  line += text;
}

// The %.* precision bounds text to v.size characters, so a full 16-byte slot with no terminator
// still prints safely. Floats print with %f.
void ValueText(const SampleCondition& v, const SampledValue& live, std::string& line) {
  char text[64];
  const uint8_t* p = live.value.get();
  switch (v.typeId) {
    case kDataTypeUint8:
      snprintf(text, sizeof text, "%u", *p);
      break;
    case kDataTypeSint16: {
      int16_t x;
      memcpy(&x, p, 2);
      snprintf(text, sizeof text, "%d", x);
      break;
    }
    case kDataTypeUint16: {
      uint16_t x;
      memcpy(&x, p, 2);
      snprintf(text, sizeof text, "%u", x);
      break;
    }
    case kDataTypeUint32: {
      uint32_t x;
      memcpy(&x, p, 4);
      snprintf(text, sizeof text, "%u", x);
      break;
    }
    case kDataTypeSint32: {
      int32_t x;
      memcpy(&x, p, 4);
      snprintf(text, sizeof text, "%d", x);
      break;
    }
    case kDataTypeFloat32: {
      float x;
      memcpy(&x, p, 4);
      snprintf(text, sizeof text, "%f", x);
      break;
    }
    default:
      snprintf(text, sizeof text, "%.*s", static_cast<int>(v.size), reinterpret_cast<const char*>(p));
  }
  line += text;
}

// Obvious ASCII: snprintf per value into a string, the string written with fwrite.
void BM_Dataset_Baseline(benchmark::State& state) {
  const LogFormat format = static_cast<LogFormat>(state.range(0));
  BenchPool pool;
  LogJob job;
  MakeBenchJob(pool.catalog, job, format, 0);
  // "ae" opens /dev/null for appending with close-on-exec, the 'e' being a glibc mode flag.
  FILE* out = fopen("/dev/null", "ae");
  if (out == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  std::string line;
  for (auto _ : state) {
    line.clear();
    // A QV7 line starts with its dataset marker and a count of seconds. The other ASCII formats
    // start with a line end and timestamp text.
    if (format == LogFormat::kAsciiQv7) {
      line += dlf::kQv7DatasetStart;
      line += std::to_string(SecondsSince2000(time(nullptr)));
      line += dlf::kSeparator;
    } else {
      line += dlf::kLineEnd;
      TimestampText(line);
    }
    for (uint32_t i = 0; i < job.variables.size(); ++i) {
      SampleCondition& v = job.variables[i];
      if (format == LogFormat::kAsciiStd) {
        char id[32];
        // A Std id is three two-digit hex numbers, e.g. pool 0, list 0, var 10 gives "00000a", set
        // between the id markers and followed by the name.
        snprintf(id, sizeof id, "%02x%02x%02x", v.datapoolIndex, v.listIndex, v.varIndex);
        line.append(dlf::kStdIdStart).append(id).append(dlf::kStdIdEnd).append(v.name) += dlf::kSeparator;
      }
      ValueText(v, job.values[i], line);
      line += dlf::kSeparator;
      // Change flags are cleared as a written dataset would leave them.
      job.values[i].changed = 0;
    }
    fwrite(line.data(), 1, line.size(), out);
  }
  fclose(out);
  state.SetItemsProcessed(state.iterations() * kVariables);
}
BENCHMARK(BM_Dataset_Baseline)->DenseRange(1, 3)->ArgName("format");

// Obvious binary: the record length first, then one fwrite per field and value.
void BM_Dataset_Baseline_Binary(benchmark::State& state) {
  const LogFormat format = static_cast<LogFormat>(state.range(0));
  const bool qv9 = format == LogFormat::kQv9Binary;
  BenchPool pool;
  LogJob job;
  MakeBenchJob(pool.catalog, job, format, 0);
  FILE* out = fopen("/dev/null", "ae");
  if (out == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  // put16 and put32 write little-endian bytes whatever the host order is.
  auto put16 = [out](uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    fwrite(b, 1, 2, out);
  };
  auto put32 = [out](uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    fwrite(b, 1, 4, out);
  };
  const uint16_t kind = dlf::NumberOf(dlf::KindOf(qv9, true));
  const size_t idSize = dlf::IdSize(qv9);
  for (auto _ : state) {
    // The whole entry length has to be known before any entry is written, because it goes in the
    // record header. It is the start offset plus id size and value bytes for each variable, with
    // text counted only up to its terminator, matching the bytes written below.
    size_t length = dlf::EntriesAt(kind);
    for (uint32_t i = 0; i < job.variables.size(); ++i) {
      const SampleCondition& v = job.variables[i];
      length +=
          idSize +
          (v.typeId == kDataTypeString ? strnlen(reinterpret_cast<char*>(job.values[i].value.get()), v.size) : v.size);
    }
    timeval now;
    gettimeofday(&now, nullptr);
    put16(dlf::kRecordMark);
    // The stored length is reduced by kRecordLengthBias, the same convention the record writer in
    // bench_dlfdump follows.
    put16(static_cast<uint16_t>(length - dlf::kRecordLengthBias));
    put16(kind);
    put32(static_cast<uint32_t>(now.tv_sec));
    // Only QV9 records carry the 16-bit millisecond field.
    if (qv9) put16(static_cast<uint16_t>(now.tv_usec / 1000));
    for (uint32_t i = 0; i < job.variables.size(); ++i) {
      SampleCondition& v = job.variables[i];
      // The id bytes are variable, list, datapool, then 0, and only the first idSize of them are
      // written.
      const uint8_t id[4] = {static_cast<uint8_t>(v.varIndex), static_cast<uint8_t>(v.listIndex),
                             static_cast<uint8_t>(v.datapoolIndex), 0};
      fwrite(id, 1, idSize, out);
      const uint8_t* p = job.values[i].value.get();
      // Sizes 2 and 4 go through the little-endian helpers, text is trimmed at its terminator, and
      // the remaining 1-byte UINT8 values are written raw.
      if (v.size == 2) {
        uint16_t x;
        memcpy(&x, p, 2);
        put16(x);
      } else if (v.size == 4) {
        uint32_t x;
        memcpy(&x, p, 4);
        put32(x);
      } else if (v.typeId == kDataTypeString) {
        fwrite(p, 1, strnlen(reinterpret_cast<const char*>(p), v.size), out);
      } else {
        fwrite(p, 1, v.size, out);
      }
      job.values[i].changed = 0;
    }
  }
  fclose(out);
  state.SetItemsProcessed(state.iterations() * kVariables);
}
// Formats 4 and 5 are the binary ones, while the ASCII baseline above covers 1 to 3.
BENCHMARK(BM_Dataset_Baseline_Binary)->DenseRange(4, 5)->ArgName("format");

}  // namespace
}  // namespace kmard

BENCHMARK_MAIN();
