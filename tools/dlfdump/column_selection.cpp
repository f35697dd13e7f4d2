/*
 * Keeps the --columns patterns and their matched flags side by side at the same index. Add fills
 * both, Selected tests a variable and marks the patterns that matched it, and Unmatched reports,
 * in the order added, the patterns that never matched.
 */
#include <fnmatch.h>

#include "dataset_output.h"

namespace kmard {

void ColumnSelection::Add(const std::string& patterns) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(',', start);
    if (end == std::string::npos) end = patterns.size();
    // Empty pieces are skipped, so "a,,b," yields only a and b.
    if (end > start) {
      patterns_.push_back(patterns.substr(start, end - start));
      matched_.push_back(false);
    }
    start = end + 1;
  }
}

bool ColumnSelection::Selected(const DlfVariable& variable) const {
  if (patterns_.empty()) return true;
  const std::string title = variable.Title();
  const std::string withUnit = variable.TitleWithUnit();
  bool selected = false;
  // Tests every pattern without stopping at the first match, so each pattern that fits gets
  // marked. Because fnmatch gets no flags, '*' also matches '/'.
  for (size_t i = 0; i < patterns_.size(); ++i) {
    const char* pattern = patterns_[i].c_str();
    if (fnmatch(pattern, variable.name.c_str(), 0) == 0 || fnmatch(pattern, title.c_str(), 0) == 0 ||
        fnmatch(pattern, withUnit.c_str(), 0) == 0) {
      matched_[i] = true;
      selected = true;
    }
  }
  return selected;
}

std::vector<std::string> ColumnSelection::Unmatched() const {
  std::vector<std::string> unmatched;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (!matched_[i]) unmatched.push_back(patterns_[i]);
  }
  return unmatched;
}

}  // namespace kmard
