// Where the datasets of a dump go (a CSV table, JSON lines, a chart), and
// which variables it shows.
#pragma once
#include <string>
#include <vector>

#include "dlfread/dlf_content.h"

namespace kmard {

class DatasetOutput {
 public:
  virtual ~DatasetOutput() = default;
  // The variables that the values of the following datasets refer to.
  virtual void Columns(const DlfSegment& segment) = 0;
  virtual void Dataset(const DlfDataset& dataset) = 0;
  // Everything is read. Returns 0, or -1 with the reason.
  virtual int Finish(std::string& error) = 0;
  // The input has paused (following a file): what is written goes out now.
  virtual void Flush() {}
  // A dataset now would show nothing: a selection is given and no variable read so far matches it.
  virtual bool ShowsNothing() const { return false; }
};

// The variables a dump shows (--columns): all, or those whose name,
// "datapool/list/variable" or title with unit matches one of the patterns
// (shell wildcards * ? [..]).
class ColumnSelection {
 public:
  void Add(const std::string& patterns);  // comma-separated
  // Whether variable is shown; remembers which patterns matched it.
  bool Selected(const DlfVariable& variable) const;
  bool Active() const { return !patterns_.empty(); }
  // The patterns that matched no variable so far.
  std::vector<std::string> Unmatched() const;

 private:
  std::vector<std::string> patterns_;
  mutable std::vector<bool> matched_;
};

}  // namespace kmard
