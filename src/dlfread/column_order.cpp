// The job order of a QV7 segment's variables. Its header lists them grouped by
// datapool (in job order within each group); its columns follow the job order,
// which is thus one interleaving of the groups. The values of each column rule
// out the variables whose type could not have printed them.
#include <functional>
#include <map>

#include "common/data_types.h"
#include "dlfread/dlf_scan.h"

namespace kmard::dlfscan {
namespace {

bool Digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool UnsignedUpTo(std::string_view text, uint64_t limit) {
  if (!Digits(text) || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= limit;
}

bool SignedWithin(std::string_view text, uint64_t lowMagnitude, uint64_t high) {
  if (!text.empty() && text[0] == '-') return UnsignedUpTo(text.substr(1), lowMagnitude);
  return UnsignedUpTo(text, high);
}

// The "%f" form: digits, a point and six decimals, or an infinity or NaN.
bool FixedSix(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  if (text == "inf" || text == "nan") return true;
  const size_t point = text.find('.');
  return point != std::string_view::npos && Digits(text.substr(0, point)) && text.size() - point == 7 &&
         Digits(text.substr(point + 1));
}

// Whether the ASCII writers could have printed text for variable.
bool Fits(std::string_view text, const DlfVariable& variable) {
  switch (variable.typeId) {
    case kDataTypeUint8:
      return UnsignedUpTo(text, UINT8_MAX);
    case kDataTypeUint16:
      return UnsignedUpTo(text, UINT16_MAX);
    case kDataTypeUint32:
      return UnsignedUpTo(text, UINT32_MAX);
    case kDataTypeSint8:
      return SignedWithin(text, 128, INT8_MAX);
    case kDataTypeSint16:
      return SignedWithin(text, 32768, INT16_MAX);
    case kDataTypeSint32:
      return SignedWithin(text, 2147483648u, INT32_MAX);
    case kDataTypeFloat32:
      return FixedSix(text);
    case kDataTypeAoByte:
    case kDataTypeString:
      return variable.size >= 0 && text.size() <= static_cast<size_t>(variable.size);
    default:
      return true;
  }
}

// Beyond this many partial orders the search gives up.
constexpr size_t kMaxStates = 1u << 20;

}  // namespace

int InferColumnOrder(const std::vector<DlfVariable>& variables, const std::vector<std::vector<std::string_view>>& rows,
                     std::vector<size_t>& order) {
  const size_t n = variables.size();
  std::vector<std::vector<char>> fits(n, std::vector<char>(n, 1));  // [column][variable]
  for (const std::vector<std::string_view>& row : rows) {
    for (size_t c = 0; c < n && c < row.size(); ++c) {
      if (row[c].empty()) continue;
      for (size_t v = 0; v < n; ++v) {
        if (fits[c][v] && !Fits(row[c], variables[v])) fits[c][v] = 0;
      }
    }
  }
  std::vector<std::vector<size_t>> groups;
  std::map<int32_t, size_t> groupOf;
  for (size_t v = 0; v < n; ++v) {
    const auto found = groupOf.emplace(variables[v].datapoolIndex, groups.size());
    if (found.second) groups.emplace_back();
    groups[found.first->second].push_back(v);
  }
  // Number of ways (0, 1, 2 = more) to fill the columns from `column` on, given
  // how far each group has got.
  std::vector<size_t> progress(groups.size(), 0);
  std::map<std::vector<size_t>, int> memo;
  bool gaveUp = false;
  std::function<int(size_t)> ways = [&](size_t column) -> int {
    if (column == n) return 1;
    const auto known = memo.find(progress);
    if (known != memo.end()) return known->second;
    if (memo.size() >= kMaxStates) {
      gaveUp = true;
      return 2;
    }
    int total = 0;
    for (size_t g = 0; g < groups.size() && total < 2; ++g) {
      if (progress[g] == groups[g].size() || !fits[column][groups[g][progress[g]]]) continue;
      ++progress[g];
      total += ways(column + 1);
      --progress[g];
    }
    total = total > 2 ? 2 : total;
    memo.emplace(progress, total);
    return total;
  };
  const int total = ways(0);
  if (gaveUp || total != 1) return gaveUp ? 2 : total;
  order.clear();
  for (size_t column = 0; column < n; ++column) {
    for (size_t g = 0; g < groups.size(); ++g) {
      if (progress[g] == groups[g].size() || !fits[column][groups[g][progress[g]]]) continue;
      ++progress[g];
      if (ways(column + 1) == 1) {
        order.push_back(groups[g][progress[g] - 1]);
        break;
      }
      --progress[g];
    }
  }
  return 1;
}

}  // namespace kmard::dlfscan
