// dlfdump: prints the datasets of DLF files as CSV or JSON lines, their
// headers, or plots their numeric variables with gnuplot; reads a file as it
// grows with --follow. What cannot be decoded goes to standard error.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/data_types.h"
#include "dump.h"
#include "file_input.h"
#include "out_buffer.h"
#include "plot.h"
#include "table_output.h"
#include "time_text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;  // output written, but parts of the input could not be decoded
constexpr int kExitFailed = 2;    // wrong use, unreadable file, no plot

const char kUsage[] =
    "Usage: dlfdump [OPTION]... [FILE]...\n"
    "\n"
    "Reads DLF log files of any format (ASCII Std, QV7, csv, Z2E or QV9 binary),\n"
    "with every header they contain, and prints their datasets as they are read.\n"
    "FILE - is standard input; without a FILE, standard input is read unless it\n"
    "is a terminal.\n"
    "\n"
    "Output (one of):\n"
    "  (default)          CSV: a time column and one column per variable, titled\n"
    "                     \"datapool/list/variable [unit]\"; a cell stays empty when\n"
    "                     the dataset did not carry the variable. A header that\n"
    "                     brings new variables (a restart, a further file) gives a\n"
    "                     further title row with the new columns added at the end.\n"
    "                     Byte arrays (AOBYTE) in hexadecimal\n"
    "  --json             one JSON object per dataset: offset, time, epoch, values;\n"
    "                     a value is a number when its variable's type is numeric,\n"
    "                     else a string (csv title lines name no types: strings)\n"
    "  --header           the header blocks instead of the datasets: job, comment,\n"
    "                     format, variables with datapool, list, type, size, unit\n"
    "                     (with --json: one JSON object per header)\n"
    "  --plot OUT         draw the numeric variables over time with gnuplot: per\n"
    "                     job, one panel when all share a unit, else one per\n"
    "                     variable; lines break at gaps in the data. The type\n"
    "                     follows the name: OUT.png, OUT.svg, OUT.pdf; - is PNG on\n"
    "                     standard output\n"
    "\n"
    "Selection:\n"
    "  --since TIME       only datasets at or after TIME\n"
    "  --until TIME       only datasets before TIME\n"
    "                     TIME: ISO 8601 (2026-12-04, 2026-12-04T06:33:18.5,\n"
    "                     2026-12-04 06:33+01:00, ...Z; local time without an\n"
    "                     offset), the logs' own 04.12.26 06:33:18[:m] (local),\n"
    "                     @SECONDS since 1970, or as journalctl takes it: now,\n"
    "                     today, yesterday, tomorrow, 13:05[:40] (today), -5min,\n"
    "                     +1h 30min, 2h ago. Datasets without a time stamp are\n"
    "                     left out when either is given.\n"
    "  --columns LIST     only the variables matching LIST: comma-separated names,\n"
    "                     datapool/list/variable titles or shell patterns (* ? [..]);\n"
    "                     may be given more than once; one that matches nothing\n"
    "                     is an error\n"
    "  -n, --lines N      only the first N datasets of each file (reading stops\n"
    "                     there; 0: the title row only)\n"
    "  -n, --lines -N     only the last N datasets of each file\n"
    "\n"
    "Other:\n"
    "  -f, --follow       after the end of the file, wait for more and print each\n"
    "                     dataset as it comes; a file replaced or cut back (a fetch,\n"
    "                     a delete) is read anew from its header. An incomplete\n"
    "                     last dataset is waited for, not reported. One FILE only;\n"
    "                     ends with Ctrl-C (or when -n N datasets are printed)\n"
    "  --utc              time stamps in UTC (...Z) instead of local time with its\n"
    "                     offset (+01:00)\n"
    "  --source           a column \"file\" after the time: the FILE each dataset\n"
    "                     comes from, as given (- for standard input); in JSON the\n"
    "                     value \"file\". Not with --header or --plot\n"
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
std::string ChartTitle(const std::vector<std::string>& paths, const std::vector<std::string>& jobs) {
  std::string names;
  for (const std::string& path : paths)
    names += (names.empty() ? "" : ", ") + (path == "-" ? "standard input" : BaseName(path));
  std::string title;
  for (const std::string& job : jobs) title += (title.empty() ? "" : ", ") + job;
  if (title.empty()) return names;
  return (jobs.size() == 1 ? "job " : "jobs ") + title + " (" + names + ")";
}

// Options without a short form.
enum LongOnly { kJson = 256, kHeader, kPlot, kSince, kUntil, kColumns, kUtc, kVersion, kSource };

const option kOptions[] = {
    {"json", no_argument, nullptr, kJson},         {"header", no_argument, nullptr, kHeader},
    {"plot", required_argument, nullptr, kPlot},   {"since", required_argument, nullptr, kSince},
    {"until", required_argument, nullptr, kUntil}, {"columns", required_argument, nullptr, kColumns},
    {"lines", required_argument, nullptr, 'n'},    {"follow", no_argument, nullptr, 'f'},
    {"utc", no_argument, nullptr, kUtc},           {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},   {"source", no_argument, nullptr, kSource},
    {nullptr, 0, nullptr, 0},
};

// The option as the user wrote it, for messages.
std::string OptionName(int code) {
  for (const option& o : kOptions) {
    if (o.name != nullptr && o.val == code) return std::string("--") + o.name;
  }
  return std::string("-") + static_cast<char>(code);
}

// The title of the file column (--source).
constexpr const char* kSourceTitle = "file";

// Headers are read before datasets: a plot learns the jobs' names from them.
// With --source every segment gets the file column first, and every dataset
// its value.
class Dumper : public kmard::Dump {
 public:
  using kmard::Dump::Dump;
  void SetSource(const std::string& path, const kmard::ColumnSelection& selection) {
    source_ = path;
    selection_ = &selection;
  }
  void Header(const kmard::DlfSegment& header) override {
    const std::string& job = header.jobName;
    if (!job.empty() && std::find(jobs.begin(), jobs.end(), job) == jobs.end()) jobs.push_back(job);
    kmard::Dump::Header(header);
  }
  void Columns(const kmard::DlfSegment& segment) override {
    if (source_.empty()) return kmard::Dump::Columns(segment);
    for (const kmard::DlfVariable& variable : segment.variables) {
      if (selection_->Selected(variable)) anySelected_ = true;
    }
    kmard::DlfSegment withSource = segment;
    kmard::DlfVariable file;
    file.name = kSourceTitle;
    file.typeText = "STRING";
    file.typeId = kmard::kDataTypeString;
    withSource.variables.insert(withSource.variables.begin(), file);
    kmard::Dump::Columns(withSource);
  }
  void Dataset(kmard::DlfDataset& dataset) override {
    if (!source_.empty()) {
      // A dataset would show its file alone: no variable matches --columns yet.
      if (!anySelected_) return;
      for (kmard::DlfValue& value : dataset.values) ++value.variable;
      kmard::DlfValue file;
      file.variable = 0;
      file.kind = kmard::DlfValue::Kind::kText;
      file.bytes = source_;
      dataset.values.insert(dataset.values.begin(), std::move(file));
    }
    kmard::Dump::Dataset(dataset);
  }
  std::vector<std::string> jobs;

 private:
  std::string source_;
  const kmard::ColumnSelection* selection_ = nullptr;
  bool anySelected_ = false;  // a variable of the files so far is shown
};

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool headers = false;
  bool follow = false;
  bool source = false;
  kmard::TimeForm time;
  std::string plotPath;
  bool plot = false;
  kmard::ColumnSelection selection;
  kmard::DumpFilter filter;
  std::vector<std::string> paths;
  opterr = 0;  // our own messages
  const int64_t now = kmard::NowMilliseconds();
  // A leading "-" keeps the files in place among the options; "-n -5" is a
  // count, so "-n"'s value is taken as it comes.
  for (int c; (c = getopt_long(argc, argv, "-:hfn:", kOptions, nullptr)) != -1;) {
    const std::string v = optarg != nullptr ? optarg : "";
    switch (c) {
      case 1:
        paths.push_back(v);
        break;
      case 'h':
        fputs(kUsage, stdout);
        return kExitOk;
      case kVersion:
        printf("dlfdump (kmard) %s\n", KMARD_VERSION);
        return kExitOk;
      case kJson:
        json = true;
        break;
      case kHeader:
        headers = true;
        break;
      case 'f':
        follow = true;
        break;
      case kUtc:
        time.utc = true;
        break;
      case kSource:
        source = true;
        break;
      case kPlot:
        if (v.empty()) return UsageError("--plot needs the path of the image");
        plotPath = v;
        plot = true;
        break;
      case kSince:
      case kUntil: {
        int64_t ms = 0;
        if (!kmard::ParseUserTime(v, now, ms)) {
          return UsageError("time \"" + v +
                            "\" not understood (ISO 8601, dd.mm.yy HH:MM:SS, HH:MM[:SS], @SECONDS, now, today, "
                            "yesterday, tomorrow, -5min, 2h ago)");
        }
        (c == kSince ? filter.since : filter.until) = true;
        (c == kSince ? filter.sinceMs : filter.untilMs) = ms;
        break;
      }
      case kColumns:
        if (v.empty()) return UsageError("--columns needs variable names or patterns");
        selection.Add(v);
        break;
      case 'n':
        if (!ParseCount(v, filter.first, filter.last)) {
          return UsageError("-n needs a number of datasets: N for the first, -N for the last");
        }
        break;
      case ':': {
        static const std::map<int, std::string> kNeeds = {
            {kPlot, "--plot needs the path of the image"},
            {kSince, "--since needs a time"},
            {kUntil, "--until needs a time"},
            {kColumns, "--columns needs variable names or patterns"},
            {'n', "-n needs a number of datasets: N for the first, -N for the last"},
        };
        const auto need = kNeeds.find(optopt);
        return UsageError(need != kNeeds.end() ? need->second : OptionName(optopt) + " needs a value");
      }
      default:  // '?'
        return UsageError("unknown option " +
                          std::string(optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1]));
    }
  }
  // After "--": files only.
  for (int i = optind; i < argc; ++i) paths.push_back(argv[i]);
  // No file: standard input, unless it is a terminal (where nobody types DLF).
  if (paths.empty() && !isatty(STDIN_FILENO)) paths.push_back("-");
  if (paths.empty()) {
    // The usage's first lines: what to give.
    const std::string usage = kUsage;
    fprintf(stderr, "%s\n\n", usage.substr(0, usage.find("\n\nOutput")).c_str());
    return UsageError("no file given (standard input is a terminal)");
  }
  if (plot && (json || headers)) return UsageError("--plot excludes --json and --header");
  if (follow && paths.size() != 1) return UsageError("--follow reads one file");
  if (follow && plot) return UsageError("--follow and --plot exclude each other");
  if (source && (plot || headers)) return UsageError("--source excludes --plot and --header");
  // The file column is shown whatever --columns selects.
  if (source && selection.Active()) selection.Add(kSourceTitle);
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
  const bool terminal = isatty(STDOUT_FILENO);
  if (!terminal) setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  // The datasets (CSV, JSON) go out through their own buffer.
  kmard::OutBuffer out(STDOUT_FILENO, terminal);

  std::unique_ptr<kmard::DatasetOutput> output;
  if (plot) {
    // The job's name is known once the first header is read: the title is set then.
    output = std::make_unique<kmard::PlotOutput>(selection, plotPath, std::string(), plotType);
  } else if (json && !headers) {
    output = std::make_unique<kmard::JsonOutput>(selection, time, out);
  } else if (!headers) {
    output = std::make_unique<kmard::CsvOutput>(selection, time, out);
  }
  // -n counts the datasets of each file: every file gets a dump of its own,
  // which hands over what it held back (-n -N) before the next file begins.
  const bool perFile = filter.first >= 0 || filter.last >= 0;
  std::unique_ptr<Dumper> dump = std::make_unique<Dumper>(filter, output.get(), headers && json);
  // Following a file, a selection that matches nothing is told at its first header.
  if (follow) dump->StopAtUnmatchedColumns(&selection);
  std::vector<std::string> jobs;
  uint64_t headersRead = 0, problems = 0;
  auto finishFile = [&] {
    dump->CatchUp();
    headersRead += dump->headers();
    problems += dump->problems();
    for (const std::string& job : dump->jobs) {
      if (std::find(jobs.begin(), jobs.end(), job) == jobs.end()) jobs.push_back(job);
    }
  };

  int status = kExitOk;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (i > 0 && perFile) {
      finishFile();
      dump = std::make_unique<Dumper>(filter, output.get(), headers && json);
    }
    if (source) dump->SetSource(path, selection);
    const uint64_t headersBefore = dump->headers();
    const int read = follow ? kmard::FollowFile(path, *dump) : kmard::DumpFile(path, *dump);
    if (read != 0) {
      fprintf(stderr, "dlfdump: %s: %s\n", path == "-" ? "standard input" : path.c_str(), strerror(errno));
      status = kExitFailed;
      continue;
    }
    if (dump->headers() == headersBefore) {
      fprintf(stderr, "dlfdump: %s: no header found\n", path == "-" ? "standard input" : path.c_str());
      if (status == kExitOk) status = kExitProblems;
    }
    if (dump->Enough() && !perFile) break;
  }
  if (status == kExitFailed && headersRead + dump->headers() == 0) return status;  // nothing was read
  finishFile();
  if (problems > 0 && status == kExitOk) status = kExitProblems;
  // A name or pattern that matches no variable is a mistake, not an empty selection.
  if (headersRead > 0 && !headers) {
    const std::vector<std::string> unmatched = selection.Unmatched();
    if (!unmatched.empty()) {
      std::string names;
      for (const std::string& pattern : unmatched) names += (names.empty() ? "\"" : ", \"") + pattern + "\"";
      out.Flush();
      fflush(stdout);
      fprintf(stderr, "dlfdump: --columns: no variable matches %s (dlfdump --header lists the variables)\n",
              names.c_str());
      return kExitFailed;
    }
  }
  if (output) {
    if (plot) {
      static_cast<kmard::PlotOutput*>(output.get())->SetTitle(ChartTitle(paths, jobs));
    }
    std::string error;
    if (output->Finish(error) != 0) {
      fprintf(stderr, "dlfdump: %s: %s\n", plotPath.c_str(), error.c_str());
      return kExitFailed;
    }
  }
  if (!out.Flush()) errno = out.error();
  if (out.error() != 0 || fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "dlfdump: standard output: %s\n", strerror(errno));
    return kExitFailed;
  }
  return status;
}
