// dlfdump: prints the datasets of DLF files as CSV or JSON lines, their
// headers, or plots their numeric variables with gnuplot; reads a file as it
// grows with --follow. What cannot be decoded goes to standard error.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dump.h"
#include "file_input.h"
#include "plot.h"
#include "table_output.h"
#include "time_text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;  // output written, but parts of the input could not be decoded
constexpr int kExitFailed = 2;    // wrong use, unreadable file, no plot

const char kUsage[] =
    "Usage: dlfdump [OPTION]... FILE...\n"
    "\n"
    "Reads DLF log files of any format (ASCII Std, QV7, csv, Z2E or QV9 binary),\n"
    "with every header they contain, and prints their datasets as they are read.\n"
    "FILE - is standard input.\n"
    "\n"
    "Output (one of):\n"
    "  (default)          CSV: a time column and one column per variable, titled\n"
    "                     \"datapool/list/variable [unit]\"; a cell stays empty when\n"
    "                     the dataset did not carry the variable. A header that\n"
    "                     brings new variables (a restart, a further file) gives a\n"
    "                     further title row with the new columns added at the end.\n"
    "  --json             one JSON object per dataset: offset, time, epoch, values;\n"
    "                     a value is a number when its variable's type is numeric,\n"
    "                     else a string (csv title lines name no types: strings)\n"
    "  --header           the header blocks instead of the datasets: job, comment,\n"
    "                     format, variables with datapool, list, type, size, unit\n"
    "                     (with --json: one JSON object per header)\n"
    "  --plot OUT         draw the numeric variables over time with gnuplot: one\n"
    "                     panel when all share a unit, else one per variable. The\n"
    "                     type follows the name: OUT.png, OUT.svg, OUT.pdf; - is\n"
    "                     PNG on standard output\n"
    "\n"
    "Selection:\n"
    "  --since TIME       only datasets at or after TIME\n"
    "  --until TIME       only datasets before TIME\n"
    "                     TIME: ISO 8601 (2026-12-04, 2026-12-04T06:33:18.5,\n"
    "                     2026-12-04 06:33+01:00, ...Z; local time without an\n"
    "                     offset), the logs' own 04.12.26 06:33:18[:m] (local), or\n"
    "                     @SECONDS since 1970. Datasets without a time stamp are\n"
    "                     left out when either is given.\n"
    "  --columns LIST     only the variables matching LIST: comma-separated names,\n"
    "                     datapool/list/variable titles or shell patterns (* ? [..]);\n"
    "                     may be given more than once\n"
    "  -n, --lines N      only the first N datasets (reading stops there)\n"
    "  -n, --lines -N     only the last N datasets\n"
    "\n"
    "Other:\n"
    "  -f, --follow       after the end of the file, wait for more and print each\n"
    "                     dataset as it comes; a file replaced or cut back (a fetch,\n"
    "                     a delete) is read anew from its header. An incomplete\n"
    "                     last dataset is waited for, not reported. One FILE only;\n"
    "                     ends with Ctrl-C (or when -n N datasets are printed)\n"
    "  --utc              time stamps in UTC (...Z) instead of local time with its\n"
    "                     offset (+01:00)\n"
    "  -h, --help         this text\n"
    "  --version          the version\n"
    "\n"
    "Problems (a torn tail, records that cannot be decoded) are reported on\n"
    "standard error with the file and the offset where they start.\n"
    "Exit status: 0 all decoded, 1 problems reported, 2 failure.\n";

int UsageError(const std::string& text) {
  fprintf(stderr, "dlfdump: %s\n(dlfdump --help shows the usage)\n", text.c_str());
  return kExitFailed;
}

bool ParseCount(const std::string& text, int64_t& first, int64_t& last) {
  const bool fromEnd = !text.empty() && text[0] == '-';
  const char* begin = text.c_str() + (fromEnd ? 1 : 0);
  const char* end = text.c_str() + text.size();
  int64_t n = 0;
  const auto r = std::from_chars(begin, end, n);
  if (begin == end || r.ec != std::errc() || r.ptr != end || n < 0) return false;
  (fromEnd ? last : first) = n;
  (fromEnd ? first : last) = -1;
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The chart's title: the job and the files' names (not the folders, which may
// be temporary ones).
std::string ChartTitle(const std::vector<std::string>& paths, const std::string& job) {
  std::string names;
  for (const std::string& path : paths)
    names += (names.empty() ? "" : ", ") + (path == "-" ? "standard input" : BaseName(path));
  return job.empty() ? names : "job " + job + " (" + names + ")";
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool headers = false;
  bool follow = false;
  kmard::TimeForm time;
  std::string plotPath;
  bool plot = false;
  kmard::ColumnSelection selection;
  kmard::DumpFilter filter;
  std::vector<std::string> paths;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // "--name=value" or "--name value"; "-nVALUE" for -n.
    auto value = [&](const char* name, std::string& out) {
      const std::string longName = name;
      if (arg == longName) {
        if (i + 1 == argc) return -1;
        out = argv[++i];
        return 1;
      }
      if (arg.compare(0, longName.size() + 1, longName + "=") == 0) {
        out = arg.substr(longName.size() + 1);
        return 1;
      }
      return 0;
    };
    // "-n5", "-n-5".
    auto joinedCount = [&](std::string& out) {
      if (arg.size() <= 2 || arg.compare(0, 2, "-n") != 0) return 0;
      out = arg.substr(2);
      return 1;
    };
    std::string v;
    int got = 0;
    if (onlyFiles || arg == "-" || arg[0] != '-') {
      paths.push_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "-h" || arg == "--help") {
      fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--version") {
      printf("dlfdump (kmard) %s\n", KMARD_VERSION);
      return kExitOk;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--header") {
      headers = true;
    } else if (arg == "-f" || arg == "--follow") {
      follow = true;
    } else if (arg == "--utc") {
      time.utc = true;
    } else if ((got = value("--plot", v)) != 0) {
      if (got < 0 || v.empty()) return UsageError("--plot needs the path of the image");
      plotPath = v;
      plot = true;
    } else if ((got = value("--since", v)) != 0 || (got = value("--until", v)) != 0) {
      const bool since = arg.compare(0, 7, "--since") == 0;
      int64_t ms = 0;
      if (got < 0) return UsageError(std::string(since ? "--since" : "--until") + " needs a time");
      if (!kmard::ParseUserTime(v, ms)) {
        return UsageError("time \"" + v + "\" not understood (ISO 8601, dd.mm.yy HH:MM:SS or @SECONDS)");
      }
      (since ? filter.since : filter.until) = true;
      (since ? filter.sinceMs : filter.untilMs) = ms;
    } else if ((got = value("--columns", v)) != 0) {
      if (got < 0 || v.empty()) return UsageError("--columns needs variable names or patterns");
      selection.Add(v);
    } else if ((got = value("--lines", v)) != 0 || (got = value("-n", v)) != 0 || (got = joinedCount(v)) != 0) {
      if (got < 0 || !ParseCount(v, filter.first, filter.last)) {
        return UsageError("-n needs a number of datasets: N for the first, -N for the last");
      }
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  if (paths.empty()) return UsageError("no file given");
  if (plot && (json || headers)) return UsageError("--plot excludes --json and --header");
  if (follow && paths.size() != 1) return UsageError("--follow reads one file");
  if (follow && plot) return UsageError("--follow and --plot exclude each other");
  kmard::PlotType plotType = kmard::PlotType::kPng;
  if (plot && !kmard::PlotTypeOf(plotPath, plotType)) {
    return UsageError("--plot " + plotPath +
                      ": the name must end in .png, .svg or .pdf (or be - for PNG on "
                      "standard output)");
  }
  int stdinUses = 0;
  for (const std::string& path : paths) stdinUses += path == "-";
  if (stdinUses > 1) return UsageError("standard input (-) can be read once");

  // A gnuplot that ends early must not end us with SIGPIPE.
  if (plot) signal(SIGPIPE, SIG_IGN);
  // Into a pipe or a file in large pieces; a terminal keeps its line buffering.
  static char buffer[1 << 16];
  if (!isatty(STDOUT_FILENO)) setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

  std::unique_ptr<kmard::DatasetOutput> output;
  if (plot) {
    // The job's name is known once the first header is read: the title is set then.
    output = std::make_unique<kmard::PlotOutput>(selection, plotPath, std::string(), plotType);
  } else if (json && !headers) {
    output = std::make_unique<kmard::JsonOutput>(selection, time, stdout);
  } else if (!headers) {
    output = std::make_unique<kmard::CsvOutput>(selection, time, stdout);
  }
  // Headers are read before datasets: a plot learns the job's name from the first.
  class Dumper : public kmard::Dump {
   public:
    using kmard::Dump::Dump;
    void Header(const kmard::DlfSegment& header) override {
      if (job.empty()) job = header.jobName;
      kmard::Dump::Header(header);
    }
    std::string job;
  };
  Dumper dump(filter, output.get(), headers && json);

  int status = kExitOk;
  for (const std::string& path : paths) {
    const uint64_t headersBefore = dump.headers();
    const int read = follow ? kmard::FollowFile(path, dump) : kmard::DumpFile(path, dump);
    if (read != 0) {
      fprintf(stderr, "dlfdump: %s: %s\n", path == "-" ? "standard input" : path.c_str(), strerror(errno));
      status = kExitFailed;
      continue;
    }
    if (dump.headers() == headersBefore) {
      fprintf(stderr, "dlfdump: %s: no header found\n", path.c_str());
      if (status == kExitOk) status = kExitProblems;
    }
    if (dump.Enough()) break;
  }
  if (status == kExitFailed && dump.headers() == 0) return status;  // nothing was read
  dump.CatchUp();
  if (dump.problems() > 0 && status == kExitOk) status = kExitProblems;
  if (output) {
    if (plot) {
      static_cast<kmard::PlotOutput*>(output.get())->SetTitle(ChartTitle(paths, dump.job));
    }
    std::string error;
    if (output->Finish(error) != 0) {
      fprintf(stderr, "dlfdump: %s: %s\n", plotPath.c_str(), error.c_str());
      return kExitFailed;
    }
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "dlfdump: standard output: %s\n", strerror(errno));
    return kExitFailed;
  }
  return status;
}
