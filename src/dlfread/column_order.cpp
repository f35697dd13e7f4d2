// The job order of a QV7 segment's variables. Its header lists them grouped by
// datapool (in job order within each group); its columns follow the job order,
// which is thus one interleaving of the groups. The values of each column rule
// out the variables whose type could not have printed them. Each column keeps
// only which type checks its values failed and its longest value, so the cost
// does not grow with columns times variables.
#include <algorithm>
#include <map>
#include <unordered_map>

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

// The checks a column's values are put to: one per numeric type.
enum Check : uint32_t {
  kFitsUint8 = 1u << 0,
  kFitsUint16 = 1u << 1,
  kFitsUint32 = 1u << 2,
  kFitsSint8 = 1u << 3,
  kFitsSint16 = 1u << 4,
  kFitsSint32 = 1u << 5,
  kFitsFloat32 = 1u << 6,
};

uint32_t FailedChecks(std::string_view text) {
  uint32_t failed = 0;
  if (!UnsignedUpTo(text, UINT8_MAX)) failed |= kFitsUint8;
  if (!UnsignedUpTo(text, UINT16_MAX)) failed |= kFitsUint16;
  if (!UnsignedUpTo(text, UINT32_MAX)) failed |= kFitsUint32;
  if (!SignedWithin(text, 128, INT8_MAX)) failed |= kFitsSint8;
  if (!SignedWithin(text, 32768, INT16_MAX)) failed |= kFitsSint16;
  if (!SignedWithin(text, 2147483648u, INT32_MAX)) failed |= kFitsSint32;
  if (!FixedSix(text)) failed |= kFitsFloat32;
  return failed;
}

uint32_t CheckOf(int32_t typeId) {
  switch (typeId) {
    case kDataTypeUint8:
      return kFitsUint8;
    case kDataTypeUint16:
      return kFitsUint16;
    case kDataTypeUint32:
      return kFitsUint32;
    case kDataTypeSint8:
      return kFitsSint8;
    case kDataTypeSint16:
      return kFitsSint16;
    case kDataTypeSint32:
      return kFitsSint32;
    case kDataTypeFloat32:
      return kFitsFloat32;
    default:
      return 0;
  }
}

// The search over interleavings gives up beyond this many state entries
// (partial orders times datapools): bounded time and memory whatever the header.
constexpr size_t kMaxStateWords = 1u << 17;

}  // namespace

bool FitsType(std::string_view text, const DlfVariable& variable) {
  const uint32_t check = CheckOf(variable.typeId);
  if (check != 0) return (FailedChecks(text) & check) == 0;
  if (variable.typeId == kDataTypeAoByte || variable.typeId == kDataTypeString) {
    return variable.size >= 0 && text.size() <= static_cast<size_t>(variable.size);
  }
  return true;
}

ColumnOrder::ColumnOrder(const std::vector<DlfVariable>& variables)
    : variables_(variables), columns_(variables.size()) {}

void ColumnOrder::AddRow(const std::vector<std::string_view>& fields) {
  for (size_t c = 0; c < columns_.size() && c < fields.size(); ++c) {
    if (fields[c].empty()) continue;
    columns_[c].fails |= FailedChecks(fields[c]);
    columns_[c].longest = std::max(columns_[c].longest, fields[c].size());
  }
}

bool ColumnOrder::Fits(size_t column, size_t variable) const {
  const DlfVariable& v = variables_[variable];
  const Column& c = columns_[column];
  const uint32_t check = CheckOf(v.typeId);
  if (check != 0) return (c.fails & check) == 0;
  if (v.typeId == kDataTypeAoByte || v.typeId == kDataTypeString) {
    return v.size >= 0 && c.longest <= static_cast<size_t>(v.size);
  }
  return true;
}

int ColumnOrder::Infer(std::vector<size_t>& order) const {
  const size_t n = variables_.size();
  std::vector<std::vector<size_t>> groups;
  std::map<int32_t, size_t> groupOf;
  for (size_t v = 0; v < n; ++v) {
    const auto found = groupOf.emplace(variables_[v].datapoolIndex, groups.size());
    if (found.second) groups.emplace_back();
    groups[found.first->second].push_back(v);
  }
  const size_t g = groups.size();
  // Layer c holds every reachable state after c columns: how far each group
  // has got (g numbers), with the number of ways to get there (0, 1, 2 = more).
  using State = std::vector<uint32_t>;
  struct Hash {
    size_t operator()(const State& s) const {
      size_t h = 1469598103934665603ull & SIZE_MAX;
      for (uint32_t x : s) h = (h ^ x) * 1099511628211ull;
      return h;
    }
  };
  std::vector<std::unordered_map<State, uint8_t, Hash>> layers(n + 1);
  layers[0].emplace(State(g, 0), 1);
  size_t words = g;
  for (size_t c = 0; c < n; ++c) {
    for (const auto& [state, ways] : layers[c]) {
      for (size_t k = 0; k < g; ++k) {
        if (state[k] == groups[k].size() || !Fits(c, groups[k][state[k]])) continue;
        State next = state;
        ++next[k];
        uint8_t& to = layers[c + 1][next];
        to = static_cast<uint8_t>(std::min(2, to + ways));
        words += g;
        if (words > kMaxStateWords) return 2;
      }
    }
    if (layers[c + 1].empty()) return 0;
  }
  const uint8_t total = layers[n].begin()->second;
  if (total != 1) return total;
  // Back from the end along the one path: exactly one predecessor has a way.
  order.assign(n, 0);
  State state = layers[n].begin()->first;
  for (size_t c = n; c-- > 0;) {
    for (size_t k = 0; k < g; ++k) {
      if (state[k] == 0) continue;
      State previous = state;
      --previous[k];
      const auto found = layers[c].find(previous);
      if (found == layers[c].end() || found->second == 0 || !Fits(c, groups[k][previous[k]])) continue;
      order[c] = groups[k][previous[k]];
      state = previous;
      break;
    }
  }
  return 1;
}

}  // namespace kmard::dlfscan
