/*
 * Finds the known words close to a mistyped one. Distance counts insertions, deletions,
 * replacements and swaps of two neighbouring characters, one each. NearWords keeps names within
 * the limit, ranks names that merely start with the word just after them, and returns the result
 * closest first, ties in the order of known.
 */
#include "kmardctl/suggest.h"

#include <algorithm>

namespace kmard::ctl {
namespace {

// Edits (insert, delete, replace, swap of neighbours) that turn a into b.
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j characters of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap costs 1 instead of 2, e.g. "lsit" to "list".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> NearWords(const std::string& word, const std::vector<std::string>& known) {
  // Typed words are short; a long one is no command, and is not compared.
  if (word.empty() || word.size() > 64) return {};
  // "shw" (3 characters) allows 1 edit; "remvoe" allows 2.
  const size_t limit = word.size() <= 4 ? 1 : 2;
  std::vector<std::pair<size_t, std::string>> near;
  for (const std::string& name : known) {
    const size_t distance = Distance(word, name);
    if (distance <= limit) {
      near.emplace_back(distance, name);
    } else if (word.size() >= 2 && name.compare(0, word.size(), word) == 0) {
      near.emplace_back(limit + 1, name);
    }
  }
  // A stable sort keeps the order of known among equal ranks.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> words;
  for (const auto& entry : near) words.push_back(entry.second);
  return words;
}

}  // namespace kmard::ctl
