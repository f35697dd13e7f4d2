// dlfdump against a plain read of the same file, side by side in one run:
// - throughput on generated csv and QV9 files, as a ratio to read() of the file;
// - resident memory for a file and one four times as large (flat when it streams);
// - time to the first dataset against the time for the whole file;
// - a chart of 3 million points;
// - crafted files that once cost time with the cube of their length.
// dlfdump runs as a child process with its output to /dev/null.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string kDlfdump = KMARD_BINARY_DIR "/bin/dlfdump";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Write(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string Header(int format, const std::string& variables, int timestamp) {
  return "\r\nLOGFILE_HEADER\r\nLogFile;bench\r\nLogFileFormat;" + std::to_string(format) +
         "\r\nComment;\r\nMaxSize;0\r\nDate+Time;04.12.26_06:33:17\r\nFileInfo:\r\nTimestamp;" +
         std::to_string(timestamp) + "\r\n" + variables + "DATASTART\r\n";
}

// Ten UINT16 variables per dataset, one dataset per 100 ms. Written as they
// are made, so that this process stays small (a child's peak memory counts
// what it had before its exec).
void WriteCsv(const std::string& path, size_t datasets) {
  FILE* f = fopen(path.c_str(), "wb");
  fputs("Timestamp;", f);
  for (int v = 0; v < 10; ++v) fprintf(f, "engine > fast > v%d [rpm];", v);
  for (size_t k = 0; k < datasets; ++k) {
    const size_t s = k / 10;
    fprintf(f, "\r\n04.12.26 %02zu:%02zu:%02zu:%zu;", 6 + s / 3600 % 18, s / 60 % 60, s % 60, k % 10 * 100);
    for (int v = 0; v < 10; ++v) fprintf(f, "%zu;", (k * 7 + static_cast<size_t>(v)) % 65536);
  }
  fclose(f);
}

void WriteQv9(const std::string& path, size_t datasets) {
  std::string variables = "DP :00;engine\r\nLst:00;fast\r\n";
  for (int v = 0; v < 10; ++v)
    variables += "Var:0" + std::to_string(v) + ";v" + std::to_string(v) + ";Type:UINT16;Size:2;Unit:rpm\r\n";
  FILE* f = fopen(path.c_str(), "wb");
  fputs(Header(5, variables, 1).c_str(), f);
  auto le = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) fputc(static_cast<int>(value >> (8 * i) & 0xFF), f);
  };
  for (size_t k = 0; k < datasets; ++k) {
    le(1970, 2);
    le(8 + 10 * 6, 2);
    le(20, 2);
    le(static_cast<uint32_t>(1796365998 + k / 10), 4);
    le(static_cast<uint32_t>(k % 10 * 100), 2);
    for (uint32_t v = 0; v < 10; ++v) {
      le(v, 4);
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
  double firstSeconds = -1;  // to the first dataset line
  long maxRssKb = 0;
  int status = -1;
};

// Runs dlfdump with args; its output goes to /dev/null or, with watchFirst,
// through a pipe read until the second line (the first dataset).
Run Dlfdump(const std::vector<std::string>& args, bool watchFirst = false) {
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
    std::vector<char*> argv = {const_cast<char*>(kDlfdump.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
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
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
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

}  // namespace

int main() {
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
    std::string record = {'\x00', '\x00'};
    for (size_t i = 0; record.size() < length; ++i) record += i % 3 == 0 ? std::string("\x01\x00", 2) : "a";
    std::string bytes = Header(4, "DP :00;d\r\nLst:00;l\r\nVar:01;s;Type:STRING;Size:65000;Unit:\r\n", 0);
    bytes +=
        std::string("\xb2\x07", 2) + static_cast<char>(record.size() & 0xFF) + static_cast<char>(record.size() >> 8);
    return bytes + record;
  };
  auto longId = [](size_t length) {
    return Header(1, "DP :00;d\r\nLst:00;l\r\nVar:00;v;Type:UINT8;Size:1;Unit:\r\n", 0) + "\r\n[0x" +
           std::string(length, '0') + "];v;1;";
  };
  auto manyVariables = [](size_t count) {
    std::string variables;
    for (int pool = 0; pool < 2; ++pool) {
      variables += "DP :0" + std::to_string(pool) + ";p\r\nLst:00;l\r\n";
      for (size_t v = 0; v < count / 2; ++v) variables += "Var:" + std::to_string(v) + ";v;Type:UINT8;Size:1;Unit:\r\n";
    }
    std::string row = "\r\n$";
    for (size_t i = 0; i < count; ++i) row += "1;";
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
