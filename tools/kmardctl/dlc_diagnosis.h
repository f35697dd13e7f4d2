// Every reason why a job file would not start, each with its line: the job
// loader's own problems, collected instead of ending the load at the first.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "jobprocess/log_job_loader.h"

namespace kmard::ctl {

struct Problem {
  int line;  // 1-based; 0 when the problem lies on no line (a missing key)
  std::string text;
  bool warning = false;  // the job starts, but will not log as meant
};

// Collects the problems of one job file, placing each on its line.
class JobFileProblems : public LoadReporter {
 public:
  // Reads the lines of the open file (the loader's lookups read it again).
  explicit JobFileProblems(FILE* file);

  // A problem of the loader: kept, and the load reads on.
  bool Report(const LoadProblem& problem) override;
  // Adds a problem found outside the loader.
  void Add(int line, const std::string& text, bool warning = false) { problems_.push_back({line, text, warning}); }

  // Line and value of the first line that begins with key, as the job start looks it up; false when there is none.
  bool Key(const char* key, int& line, std::string& value);
  // The problems and warnings in line order (those on no line first).
  std::vector<Problem> Problems() const;

 private:
  // The line of the piece a lookup has just read, which ends at position.
  int LineAt(long position) const;

  FILE* file_;
  std::vector<long> lineEnds_;  // offset of every line feed
  std::vector<std::string> lines_;
  std::vector<Problem> problems_;
};

// The first problem, in line order, that keeps the job file at path from
// loading, read as the job start reads it but without the datapools (so names
// stay unresolved); nothing when the file does not open or shows none.
std::optional<Problem> FirstLoadProblem(const std::string& path);

}  // namespace kmard::ctl
