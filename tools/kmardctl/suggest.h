// "Did you mean": the known words closest to a mistyped one.
#pragma once
#include <string>
#include <vector>

namespace kmard::ctl {

// The words of known within a small edit distance of word (or that begin with
// it), closest first; empty when none is close.
std::vector<std::string> NearWords(const std::string& word, const std::vector<std::string>& known);

}  // namespace kmard::ctl
