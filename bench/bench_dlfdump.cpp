// dlfdump against a plain read of the same file, side by side in one run:
// - throughput on generated csv and QV9 files, as a ratio to read() of the file;
// - resident memory for a file and one four times as large (flat when it streams);
// - time to the first dataset against the time for the whole file;
// - a chart of 3 million points;
// - crafted files that once cost time with the cube of their length.
// dlfdump runs as a child process with its output to /dev/null.
//
// bench_dlfdump --table [--quick] instead prints the rows of bench/table.py
// ("row<TAB>key<TAB>value<TAB>baseline"): dlfdump's MB/s for a file of each
// format, written by the job's own writers, against awk -F';' on the same file
// (ASCII) or cat (binary); --json against its CSV output; its resident memory for
// a file four times as large. The dlfdump is that of KMARD_PROGRAM_DIR when set.
// bench_dlfdump --files FOLDER [MB] only writes those files (std.dlf, qv7.dlf,
// csv.dlf, z2e.dlf, qv9.dlf, of about MB megabytes each, default 30).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/data_types.h"
#include "common/log_kinds.h"
#include "common/logger.h"
#include "datapool/records.h"
#include "logformat/dataset_writer.h"
#include "logformat/dlf_format.h"
#include "logformat/dlf_stream.h"
#include "logformat/log_header.h"
#include "logformat/test_job.h"

namespace {

namespace dlf = kmard::dlf;

using Clock = std::chrono::steady_clock;
std::string DlfdumpPath() {
  const char* dir = getenv("KMARD_PROGRAM_DIR");
  return std::string(dir != nullptr && *dir != 0 ? dir : KMARD_BINARY_DIR "/bin") + "/dlfdump";
}
const std::string kDlfdump = DlfdumpPath();

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Write(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

const std::string kLineEnd(dlf::kLineEnd);
const std::string kLevel(dlf::kTitleLevel);
constexpr char kSeparator = dlf::kSeparator;

// One header line: its key, the value, the line end.
std::string Line(std::string_view key, const std::string& value) { return std::string(key) + value + kLineEnd; }

// The header lines that name a datapool, a list and a variable of it.
std::string Datapool(const std::string& index, const std::string& name) {
  return Line(dlf::kKeyDatapool, index + kSeparator + name);
}
std::string List(const std::string& index, const std::string& name) {
  return Line(dlf::kKeyList, index + kSeparator + name);
}
std::string Variable(const std::string& index, const std::string& name, const std::string& type, int size,
                     const std::string& unit) {
  return Line(dlf::kKeyVariable, index + kSeparator + name + std::string(dlf::kVarType) + type +
                                     std::string(dlf::kVarSize) + std::to_string(size) + std::string(dlf::kVarUnit) +
                                     unit);
}

std::string Header(int format, const std::string& variables, int timestamp) {
  return std::string(dlf::kHeaderStart) + Line(dlf::kKeyLogFile, "bench") +
         Line(dlf::kKeyLogFileFormat, std::to_string(format)) + Line(dlf::kKeyComment, "") +
         Line(dlf::kKeyMaxSize, "0") + Line(dlf::kKeyDateTime, "04.12.26_06:33:17") + Line(dlf::kFileInfoLine, "") +
         Line(dlf::kKeyTimestamp, std::to_string(timestamp)) + variables + std::string(dlf::kDataStartWord) + kLineEnd;
}

// Ten UINT16 variables per dataset, one dataset per 100 ms. Written as they
// are made, so that this process stays small (a child's peak memory counts
// what it had before its exec).
void WriteCsv(const std::string& path, size_t datasets) {
  FILE* f = fopen(path.c_str(), "wb");
  fputs(std::string(dlf::kTitleTimestamp).c_str(), f);
  for (int v = 0; v < 10; ++v) fprintf(f, "engine%sfast%sv%d [rpm]%c", kLevel.c_str(), kLevel.c_str(), v, kSeparator);
  for (size_t k = 0; k < datasets; ++k) {
    const size_t s = k / 10;
    fprintf(f, "%s04.12.26 %02zu:%02zu:%02zu:%zu%c", kLineEnd.c_str(), 6 + s / 3600 % 18, s / 60 % 60, s % 60,
            k % 10 * 100, kSeparator);
    for (int v = 0; v < 10; ++v) fprintf(f, "%zu%c", (k * 7 + static_cast<size_t>(v)) % 65536, kSeparator);
  }
  fclose(f);
}

void WriteQv9(const std::string& path, size_t datasets) {
  std::string variables = Datapool("00", "engine") + List("00", "fast");
  for (int v = 0; v < 10; ++v)
    variables += Variable("0" + std::to_string(v), "v" + std::to_string(v), "UINT16", 2, "rpm");
  FILE* f = fopen(path.c_str(), "wb");
  fputs(Header(5, variables, 1).c_str(), f);
  auto le = [&](uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) fputc(static_cast<int>(value >> (8 * i) & 0xFF), f);
  };
  // Time stamped QV9 records of ten UINT16 entries.
  const uint16_t kind = dlf::NumberOf(dlf::RecordKind::kQv9Stamped);
  const size_t length = dlf::EntriesAt(kind) + 10 * (dlf::kQv9IdSize + 2) - dlf::kRecordLengthBias;
  for (size_t k = 0; k < datasets; ++k) {
    le(dlf::kRecordMark, 2);
    le(static_cast<uint32_t>(length), 2);
    le(kind, 2);
    le(static_cast<uint32_t>(1796365998 + k / 10), dlf::kStampSecondsSize);
    le(static_cast<uint32_t>(k % 10 * 100), dlf::kStampMillisecondsSize);
    for (uint32_t v = 0; v < 10; ++v) {
      le(v, dlf::kQv9IdSize);  // variable v of list 0 of datapool 0
      le(static_cast<uint32_t>((k + v) % 65536), 2);
    }
  }
  fclose(f);
}

// Seconds to read the file with read() to its end, best of three.
double PlainRead(const std::string& path) {
  double best = 1e9;
  std::vector<char> chunk(1 << 18);
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point start = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    while (read(fd, chunk.data(), chunk.size()) > 0) {
    }
    close(fd);
    best = std::min(best, Seconds(start));
  }
  return best;
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;     // user and system time of the child
  double firstSeconds = -1;  // to the first dataset line
  long maxRssKb = 0;
  int status = -1;
};

// Runs program with args; its output goes to /dev/null or, with watchFirst,
// through a pipe read until the second line (the first dataset).
Run Command(const std::vector<std::string>& command, bool watchFirst = false) {
  Run run;
  int pipeFds[2] = {-1, -1};
  if (watchFirst && pipe(pipeFds) != 0) return run;
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = watchFirst ? pipeFds[1] : open("/dev/null", O_WRONLY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (watchFirst) {
    close(pipeFds[1]);
    char buffer[65536];
    int lines = 0;
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
      for (ssize_t i = 0; i < n && run.firstSeconds < 0; ++i) {
        if (buffer[i] == '\n' && ++lines == 2) run.firstSeconds = Seconds(start);
      }
    }
    close(pipeFds[0]);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  run.seconds = Seconds(start);
  run.maxRssKb = usage.ru_maxrss;
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

Run Dlfdump(std::vector<std::string> args, bool watchFirst = false) {
  args.insert(args.begin(), kDlfdump);
  return Command(args, watchFirst);
}

bool HaveGnuplot() {
  const char* path = getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    if (access((folders.substr(start, end - start) + "/gnuplot").c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// ---- The table's rows -------------------------------------------------------

// A file of format as a job writes it: its header, then datasets of 20
// variables of every type (one datapool, one list, as QV7 needs), with values
// that change in every dataset, until the file holds about bytes.
void WriteJobFile(const std::string& path, kmard::LogFormat format, size_t bytes) {
  using namespace kmard;
  static const uint32_t kTypes[] = {kDataTypeUint8,   kDataTypeSint16, kDataTypeUint32,  kDataTypeSint32,
                                    kDataTypeFloat32, kDataTypeUint16, kDataTypeFloat32, kDataTypeString};
  static const char* const kTypeText[] = {"UINT8",   "SINT16", "UINT32",  "SINT32",
                                          "FLOAT32", "UINT16", "FLOAT32", "STRING"};
  static const uint32_t kSizes[] = {1, 2, 4, 4, 4, 2, 4, 16};
  constexpr int kVariables = 20;
  DatapoolCatalog catalog;
  catalog.poolCount = 1;
  catalog.pools.resize(1);
  strcpy(catalog.pools[0].name, "engine");
  catalog.pools[0].listCount = 1;
  catalog.pools[0].lists.resize(1);
  VarListEntry& list = catalog.pools[0].lists[0];
  strcpy(list.name, "fast");
  list.varCount = kVariables;
  list.vars.resize(kVariables);
  std::vector<test::VariableDescription> variables;
  for (int i = 0; i < kVariables; ++i) {
    VarDescriptor& d = list.vars[i];
    memset(&d, 0, sizeof d);
    snprintf(d.name, sizeof d.name, "signal%d", i);
    snprintf(d.typeText, sizeof d.typeText, "%s", kTypeText[i % 8]);
    snprintf(d.unit, sizeof d.unit, "%s", i % 3 == 0 ? "rpm" : "degC");
    d.typeId = static_cast<int32_t>(kTypes[i % 8]);
    d.size = static_cast<int32_t>(kSizes[i % 8]);
    d.offset = i * 16;
    variables.push_back({d.name, kTypes[i % 8], kSizes[i % 8], 0, 0, i});
  }
  LogJob job;
  test::MakeJob(job, format, 0xFFFFFFFFu, 1, variables);
  unlink(path.c_str());
  Logger log;
  WriteHeader(job, catalog, path.c_str(), log);
  DlfStream stream;
  if (!stream.Open(path.c_str())) return;
  for (uint32_t k = 0; static_cast<size_t>(stream.Position()) < bytes; ++k) {
    for (int i = 0; i < kVariables; ++i) {
      switch (kTypes[i % 8]) {
        case kDataTypeUint8:
          test::SetValue(job, i, static_cast<uint8_t>(k + i));
          break;
        case kDataTypeSint16:
          test::SetValue(job, i, static_cast<int16_t>(-300 * i + static_cast<int>(k % 1000)));
          break;
        case kDataTypeUint16:
          test::SetValue(job, i, static_cast<uint16_t>(700 * i + k));
          break;
        case kDataTypeFloat32:
          test::SetValue(job, i, 21.5f + 0.37f * static_cast<float>((k + i) % 10000));
          break;
        case kDataTypeString:
          test::SetText(job, i, "state" + std::to_string((k + i) % 7));
          break;
        default:
          test::SetValue(job, i, static_cast<int32_t>(123456 * i - static_cast<int>(k)));
      }
    }
    ms32_LogDatasetToFile(&job, &stream, 1);
  }
  stream.Close();
}

const char* FormatName(kmard::LogFormat format) {
  static const char* const kNames[] = {"std", "qv7", "csv", "z2e", "qv9"};
  return kNames[static_cast<int>(format) - 1];
}

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

void Row(const char* key, double value, double baseline) {
  printf("row\t%s\t%.6g\t%.6g\n", key, value, baseline);
  fflush(stdout);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// dlfdump and its baseline on the same file in turn, repeats times; the median
// MB per CPU second of each (the time a busy machine gives to others does not count).
void Throughput(const char* key, const std::vector<std::string>& dump, const std::vector<std::string>& baseline,
                const std::string& path, int repeats) {
  const double mb = static_cast<double>(FileSize(path)) / 1e6;
  std::vector<double> ours, theirs;
  for (int i = 0; i < repeats; ++i) {
    const Run base = Command(baseline);
    if (base.status != 0) {
      printf("note\t%s: %s ended with status %d; row skipped\n", key, baseline[0].c_str(), base.status);
      return;
    }
    theirs.push_back(mb / std::max(1e-4, base.cpuSeconds));
    const Run run = Command(dump);
    if (run.status != 0) {
      printf("note\t%s: dlfdump ended with status %d\n", key, run.status);
      return;
    }
    ours.push_back(mb / std::max(1e-4, run.cpuSeconds));
  }
  Row(key, Median(ours), Median(theirs));
}

int Table(bool quick) {
  char folderTemplate[] = "/tmp/bench_dlfdump_XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  const size_t bytes = quick ? 6000000 : 20000000;
  const int repeats = 3;
  struct Format {
    const char* key;
    kmard::LogFormat format;
    bool ascii;
  };
  const Format formats[] = {{"dlfdump_csv", kmard::LogFormat::kAsciiCsv, true},
                            {"dlfdump_std", kmard::LogFormat::kAsciiStd, true},
                            {"dlfdump_qv7", kmard::LogFormat::kAsciiQv7, true},
                            {"dlfdump_qv9", kmard::LogFormat::kQv9Binary, false},
                            {"dlfdump_z2e", kmard::LogFormat::kZ2eBinary, false}};
  std::vector<std::string> files;
  for (const Format& f : formats) {
    files.push_back(folder + "/" + FormatName(f.format) + ".dlf");
    WriteJobFile(files.back(), f.format, bytes);
  }
  // awk splits every line at the separator and prints it again, converting
  // nothing: the least a reader that writes the fields out does.
  for (size_t i = 0; i < files.size(); ++i) {
    const std::vector<std::string> baseline =
        formats[i].ascii ? std::vector<std::string>{"awk", "-F;", "{ $1 = $1; print }", files[i]}
                         : std::vector<std::string>{"cat", files[i]};
    Throughput(formats[i].key, {kDlfdump, files[i]}, baseline, files[i], repeats);
  }
  Throughput("dlfdump_json", {kDlfdump, "--json", files[0]}, {kDlfdump, files[0]}, files[0], repeats);
  const std::string large = folder + "/large.dlf";
  WriteJobFile(large, kmard::LogFormat::kAsciiCsv, 4 * bytes);
  Row("dlfdump_rss", static_cast<double>(Dlfdump({large}).maxRssKb), static_cast<double>(Dlfdump({files[0]}).maxRssKb));
  for (const std::string& f : files) unlink(f.c_str());
  unlink(large.c_str());
  rmdir(folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--table") {
    return Table(argc > 2 && std::string_view(argv[2]) == "--quick");
  }
  if (argc > 2 && std::string_view(argv[1]) == "--files") {
    const size_t bytes = argc > 3 ? static_cast<size_t>(atol(argv[3])) * 1000000 : 30000000;
    for (kmard::LogFormat format : kmard::kAllLogFormats) {
      WriteJobFile(std::string(argv[2]) + "/" + FormatName(format) + ".dlf", format, bytes);
    }
    return 0;
  }
  char folderTemplate[] = "/tmp/bench_dlfdump_XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  const std::string csv = folder + "/big.csv.dlf";
  const std::string csv4 = folder + "/big4.csv.dlf";
  const std::string qv9 = folder + "/big.qv9.dlf";
  WriteCsv(csv, 400000);
  WriteCsv(csv4, 1600000);
  WriteQv9(qv9, 400000);

  printf("dlfdump against a plain read() of the same file (ratio = dlfdump time / read time)\n");
  for (const std::string& path : {csv, qv9}) {
    struct stat st;
    stat(path.c_str(), &st);
    const double mb = static_cast<double>(st.st_size) / 1e6;
    const double plain = PlainRead(path);
    const Run dump = Dlfdump({path});
    const Run json = Dlfdump({"--json", path});
    printf(
        "  %-8s %6.1f MB: read %6.3f s (%7.0f MB/s); CSV %6.3f s (%5.1f MB/s, ratio %5.1f); JSON %6.3f s (ratio "
        "%5.1f)\n",
        path == csv ? "csv" : "QV9", mb, plain, mb / plain, dump.seconds, mb / dump.seconds, dump.seconds / plain,
        json.seconds, json.seconds / plain);
  }

  const Run small = Dlfdump({csv});
  const Run large = Dlfdump({csv4});
  printf("resident memory: %.1f MB for the csv file, %.1f MB for one four times as large (ratio %.2f)\n",
         small.maxRssKb / 1024.0, large.maxRssKb / 1024.0,
         static_cast<double>(large.maxRssKb) / static_cast<double>(small.maxRssKb));

  const Run first = Dlfdump({csv4}, true);
  printf("first dataset after %.4f s of %.3f s for the whole file (ratio %.4f)\n", first.firstSeconds, first.seconds,
         first.firstSeconds / first.seconds);

  if (HaveGnuplot()) {
    const std::string points = folder + "/points.csv.dlf";
    WriteCsv(points, 300000);  // 10 variables: 3 million points
    const Run plot = Dlfdump({"--plot", folder + "/points.png", points});
    const Run dump = Dlfdump({points});
    printf("chart of 3 million points: %.3f s (status %d), printing them as CSV %.3f s (ratio %.2f)\n", plot.seconds,
           plot.status, dump.seconds, plot.seconds / dump.seconds);
  } else {
    printf("chart: gnuplot is not installed\n");
  }

  // Crafted files: time per byte flat as they grow (ratio of the two sizes' times per byte).
  auto stringRecord = [](size_t length) {
    const uint16_t kind = dlf::NumberOf(dlf::RecordKind::kZ2e);
    std::string record = {static_cast<char>(kind & 0xFF), static_cast<char>(kind >> 8)};
    const std::string id("\x01\x00", dlf::kZ2eIdSize);  // variable 1 of list 0
    for (size_t i = 0; record.size() < length; ++i) record += i % 3 == 0 ? id : "a";
    std::string bytes = Header(4, Datapool("00", "d") + List("00", "l") + Variable("01", "s", "STRING", 65000, ""), 0);
    bytes += {static_cast<char>(dlf::kRecordMarkLow), static_cast<char>(dlf::kRecordMarkHigh),
              static_cast<char>(record.size() & 0xFF), static_cast<char>(record.size() >> 8)};
    return bytes + record;
  };
  auto longId = [](size_t length) {
    return Header(1, Datapool("00", "d") + List("00", "l") + Variable("00", "v", "UINT8", 1, ""), 0) + kLineEnd +
           std::string(dlf::kStdIdStart) + std::string(length, '0') + std::string(dlf::kStdIdEnd) + "v" + kSeparator +
           "1" + kSeparator;
  };
  auto manyVariables = [](size_t count) {
    std::string variables;
    for (int pool = 0; pool < 2; ++pool) {
      variables += Datapool("0" + std::to_string(pool), "p") + List("00", "l");
      for (size_t v = 0; v < count / 2; ++v) variables += Variable(std::to_string(v), "v", "UINT8", 1, "");
    }
    std::string row(dlf::kQv7DatasetStart);
    for (size_t i = 0; i < count; ++i) row += std::string("1") + kSeparator;
    return Header(2, variables, 0) + row;
  };
  struct Crafted {
    const char* name;
    std::string (*make)(size_t);
    size_t small, large;
  };
  const Crafted crafted[] = {{"Z2E record of STRING entries", +stringRecord, 16000, 64000},
                             {"Std id of many hex digits", +longId, 16000, 64000},
                             {"QV7 header, variables over two datapools", +manyVariables, 15000, 60000}};
  for (const Crafted& c : crafted) {
    Write(folder + "/small.dlf", c.make(c.small));
    Write(folder + "/large.dlf", c.make(c.large));
    const Run a = Dlfdump({folder + "/small.dlf"});
    const Run b = Dlfdump({folder + "/large.dlf"});
    printf("crafted %s: %zu -> %zu: %.3f s -> %.3f s (time ratio %.1f for size ratio %.1f), %.1f MB resident\n", c.name,
           c.small, c.large, a.seconds, b.seconds, b.seconds / a.seconds,
           static_cast<double>(c.large) / static_cast<double>(c.small), b.maxRssKb / 1024.0);
  }

  for (const char* name : {"/big.csv.dlf", "/big4.csv.dlf", "/big.qv9.dlf", "/points.csv.dlf", "/points.png",
                           "/small.dlf", "/large.dlf"}) {
    unlink((folder + name).c_str());
  }
  rmdir(folder.c_str());
  return 0;
}
