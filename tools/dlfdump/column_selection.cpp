#include <fnmatch.h>

#include "dataset_output.h"

namespace kmard {

void ColumnSelection::Add(const std::string& patterns) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(',', start);
    if (end == std::string::npos) end = patterns.size();
    if (end > start) patterns_.push_back(patterns.substr(start, end - start));
    start = end + 1;
  }
}

bool ColumnSelection::Selected(const DlfVariable& variable) const {
  if (patterns_.empty()) return true;
  const std::string title = variable.Title();
  const std::string withUnit = variable.TitleWithUnit();
  for (const std::string& pattern : patterns_) {
    if (fnmatch(pattern.c_str(), variable.name.c_str(), 0) == 0 || fnmatch(pattern.c_str(), title.c_str(), 0) == 0 ||
        fnmatch(pattern.c_str(), withUnit.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace kmard
