/*
 * Indexes a job file's lines and line-feed offsets once, then acts as the loader's reporter,
 * keeping each problem with the line found from the file position a lookup reached.
 * FirstLoadProblem runs a load through it and returns the earliest problem, by line, that is not a
 * warning.
 */
#include "kmardctl/dlc_diagnosis.h"

#include <algorithm>

#include "common/config_lookup.h"
#include "common/file_io.h"
#include "common/file_tests.h"
#include "common/status.h"
#include "logformat/log_job.h"

namespace kmard::ctl {

JobFileProblems::JobFileProblems(FILE* file) : file_(file) {
  // Rewound before and after the scan, so the loader reads from the start of the file.
  rewind(file_);
  std::string line;
  long offset = 0;
  for (int c; (c = fgetc(file_)) != EOF; ++offset) {
    if (c == '\n') {
      lineEnds_.push_back(offset);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  lines_.push_back(line);
  rewind(file_);
}

int JobFileProblems::LineAt(long position) const {
  if (position < 0) return 0;
  const long last = position - 1;
  return static_cast<int>(std::lower_bound(lineEnds_.begin(), lineEnds_.end(), last) - lineEnds_.begin()) + 1;
}

bool JobFileProblems::Report(const LoadProblem& problem) {
  const int line = LineAt(problem.position);
  // A block's problem is told with the block's header line.
  const std::string text =
      problem.ofBlock && line > 0 ? lines_[static_cast<size_t>(line - 1)] + ": " + problem.text : problem.text;
  Add(line, text, problem.warning);
  return true;
}

bool JobFileProblems::Key(const char* key, int& line, std::string& value) {
  char found[1024];  // the job start's lookup buffer
  if (ms32_GetConfigValue(file_, key, found, sizeof found) != kStatusOk) return false;
  line = LineAt(ftell(file_));
  value = found;
  return true;
}

std::vector<Problem> JobFileProblems::Problems() const {
  std::vector<Problem> sorted = problems_;
  // Stable, so problems on one line keep the order they were reported in.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Problem& a, const Problem& b) { return a.line < b.line; });
  return sorted;
}

std::optional<Problem> FirstLoadProblem(const std::string& path) {
  FilePtr file(ms32_IsFile(path.c_str()) ? fopen(path.c_str(), "re") : nullptr);
  if (!file) return std::nullopt;
  JobFileProblems problems(file.get());
  LogJob job;
  LoadLogJob(file.get(), nullptr, &job, problems);
  ReleaseLogJob(&job);
  for (const Problem& problem : problems.Problems()) {
    // Warnings are skipped; only a problem that stops the load counts.
    if (!problem.warning) return problem;
  }
  return std::nullopt;
}

}  // namespace kmard::ctl
