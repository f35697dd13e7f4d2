// dlfdump: prints the datasets of a DLF file as CSV or JSON lines, or plots its
// numeric variables with gnuplot. What cannot be decoded goes to standard error.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "dlfread/dlf_content.h"
#include "plot.h"
#include "table_output.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;  // output written, but parts of the file could not be decoded
constexpr int kExitFailed = 2;    // wrong use, unreadable file, no plot

const char kUsage[] =
    "Usage: dlfdump [--json | --plot OUT.png] FILE\n"
    "\n"
    "Reads a DLF log file of any format (ASCII Std, QV7, csv, Z2E or QV9 binary),\n"
    "with every header it contains, and prints its datasets.\n"
    "\n"
    "  (default)       CSV: a time column and one column per variable, titled\n"
    "                  \"datapool/list/variable [unit]\"; a cell stays empty when the\n"
    "                  dataset did not carry the variable\n"
    "  --json          one JSON object per dataset: offset, time, epoch, values\n"
    "  --plot OUT.png  draw the numeric variables over time with gnuplot: one panel\n"
    "                  when all share a unit, else one panel per variable\n"
    "  -h, --help      this text\n"
    "\n"
    "Times are local. Problems (a torn tail, records that cannot be decoded) are\n"
    "reported on standard error.\n"
    "Exit status: 0 all decoded, 1 problems reported, 2 failure.\n";

int UsageError(const char* text) {
  fprintf(stderr, "dlfdump: %s\n(dlfdump --help shows the usage)\n", text);
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  const char* plotPath = nullptr;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      fputs(kUsage, stdout);
      return kExitOk;
    } else if (strcmp(arg, "--json") == 0) {
      json = true;
    } else if (strcmp(arg, "--plot") == 0) {
      if (++i == argc) return UsageError("--plot needs the path of the image");
      plotPath = argv[i];
    } else if (strncmp(arg, "--plot=", 7) == 0) {
      plotPath = arg + 7;
    } else if (strcmp(arg, "--") == 0 && i + 1 < argc && path == nullptr) {
      path = argv[++i];
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return UsageError((std::string("unknown option ") + arg).c_str());
    } else if (path == nullptr) {
      path = arg;
    } else {
      return UsageError("one file at a time");
    }
  }
  if (path == nullptr) return UsageError("no file given");
  if (json && plotPath != nullptr) return UsageError("--json and --plot exclude each other");
  if (plotPath != nullptr && *plotPath == '\0') return UsageError("--plot needs the path of the image");

  kmard::DlfContent content;
  if (kmard::ReadDlfFile(path, content) != 0) {
    fprintf(stderr, "dlfdump: %s: %s\n", path, strerror(errno));
    return kExitFailed;
  }
  for (const kmard::DlfProblem& problem : content.problems) {
    fprintf(stderr, "dlfdump: %s: offset %llu: %s\n", path, static_cast<unsigned long long>(problem.offset),
            problem.text.c_str());
  }
  if (content.segments.empty()) fprintf(stderr, "dlfdump: %s: no header found\n", path);

  if (plotPath != nullptr) {
    // A gnuplot that ends early must not end us with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    std::string script;
    std::string error;
    std::string title = path;
    if (!content.segments.empty() && !content.segments[0].jobName.empty()) {
      title = "job " + content.segments[0].jobName + " (" + path + ")";
    }
    if (!kmard::PlotScript(content, title, script, error) || kmard::RunGnuplot(script, plotPath, error) != 0) {
      fprintf(stderr, "dlfdump: %s: %s\n", plotPath, error.c_str());
      return kExitFailed;
    }
  } else if (json) {
    kmard::WriteJsonLines(content, stdout);
  } else {
    kmard::WriteCsv(content, stdout);
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "dlfdump: standard output: %s\n", strerror(errno));
    return kExitFailed;
  }
  return content.problems.empty() && !content.segments.empty() ? kExitOk : kExitProblems;
}
