// The two binary dataset formats: records of mark 1970, length less 4, header
// kind, optional time fields, then entries of variable id and value bytes.
// Every number is little-endian and is put together byte by byte, whatever
// the host's own order.
#include <cstring>
#include <map>
#include <unordered_map>

#include "common/data_types.h"
#include "dlfread/dlf_scan.h"

namespace kmard::dlfscan {
namespace {

constexpr uint8_t kMarkLow = 0xB2;  // 1970
constexpr uint8_t kMarkHigh = 0x07;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// "0x" and at least `digits` lower-case hexadecimal digits.
std::string Hex(uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0 || static_cast<int>(text.size()) < digits);
  return "0x" + text;
}

// The id bytes an entry of a variable starts with: QV9 variable, list, datapool
// (each index mod 256) and 0; Z2E variable and list only.
uint32_t IdKey(int32_t datapool, int32_t list, int32_t var, bool qv9) {
  const uint32_t key = static_cast<uint32_t>(var & 0xFF) | static_cast<uint32_t>(list & 0xFF) << 8;
  return qv9 ? key | static_cast<uint32_t>(datapool & 0xFF) << 16 : key;
}

std::string IdText(uint32_t key, bool qv9) { return Hex(key, qv9 ? 6 : 4); }

bool IsValidKind(uint16_t kind, bool qv9) { return qv9 ? (kind == 20 || kind == 16) : (kind == 4 || kind == 0); }

// Decodes the entries of one record. Entries carry no length: a reading of the
// record is a sequence of (variable, value length) that covers it exactly. The
// number of readings of every tail is counted first (0, 1 or "more"); the walk
// then takes each step that all complete readings agree on, and stops where
// they part (a STRING value among other entries) or where none exists.
class RecordDecoder {
 public:
  RecordDecoder(const DlfSegment& segment, const std::unordered_map<uint32_t, std::vector<size_t>>& ids, bool qv9,
                const uint8_t* entries, size_t length)
      : segment_(segment), ids_(ids), qv9_(qv9), idLength_(qv9 ? 4 : 2), data_(entries), length_(length) {}

  void Decode(DlfDataset& dataset, std::vector<std::string>& notes) {
    CountReadings();
    const bool complete = readings_[0] > 0;
    // Per datapool, the table entry of the last value attributed: the entries of
    // one datapool follow the order of the header's table.
    std::map<int32_t, size_t> lastOfDatapool;
    size_t at = 0;
    while (at < length_) {
      std::vector<Step> steps = Steps(at);
      std::vector<Step> kept;
      for (const Step& s : steps) {
        const auto last = lastOfDatapool.find(segment_.variables[s.variable].datapoolIndex);
        if (complete && readings_[s.next] == 0) continue;
        if (last != lastOfDatapool.end() && s.variable <= last->second) continue;
        kept.push_back(s);
      }
      steps.swap(kept);
      std::vector<size_t> nexts;
      for (const Step& s : steps) AddUnique(nexts, s.next);
      const std::string where = "byte " + std::to_string(at + offset_) + ": ";
      if (nexts.empty()) {
        notes.push_back(where + WhyNoStep(at) + "; the last " + std::to_string(length_ - at) +
                        " bytes of the record not decoded");
        return;
      }
      if (nexts.size() > 1) {
        notes.push_back(where + StringTitles(steps) + " carries no length and the rest of the record reads in " +
                        (complete ? "several ways" : "no complete way") + "; the last " +
                        std::to_string(length_ - at) + " bytes of the record not decoded");
        return;
      }
      std::vector<size_t> variables;
      for (const Step& s : steps) AddUnique(variables, s.variable);
      if (OneVariable(variables)) {
        // A variable logged twice has two table entries: the first one still free.
        dataset.values.push_back(ValueOf(variables[0], at + idLength_, nexts[0]));
        lastOfDatapool[segment_.variables[variables[0]].datapoolIndex] = variables[0];
      } else {
        std::string names;
        for (size_t v : variables) names += (names.empty() ? "" : ", ") + segment_.variables[v].Title();
        notes.push_back(where + "id " + IdText(Key(at), qv9_) + " belongs to " + names +
                        (qv9_ ? "" : " (the id holds no datapool index)") + ": value not attributed");
      }
      at = nexts[0];
    }
  }

  void SetOffset(size_t offset) { offset_ = offset; }

 private:
  struct Step {
    size_t variable;
    size_t next;
  };

  static void AddUnique(std::vector<size_t>& values, size_t value) {
    for (size_t v : values) {
      if (v == value) return;
    }
    values.push_back(value);
  }

  // The table entries all stand for the same variable.
  bool OneVariable(const std::vector<size_t>& entries) const {
    for (size_t v : entries) {
      const DlfVariable& a = segment_.variables[v];
      const DlfVariable& b = segment_.variables[entries[0]];
      if (a.datapoolIndex != b.datapoolIndex || a.listIndex != b.listIndex || a.varIndex != b.varIndex) return false;
    }
    return true;
  }

  uint32_t Key(size_t at) const {
    return qv9_ ? Le32(data_ + at) : Le16(data_ + at);
  }

  const std::vector<size_t>* Candidates(size_t at) const {
    if (length_ - at < idLength_) return nullptr;
    const auto found = ids_.find(Key(at));
    return found == ids_.end() ? nullptr : &found->second;
  }

  // Every (variable, end of its value) an entry at `at` may be.
  std::vector<Step> Steps(size_t at) const {
    std::vector<Step> steps;
    const std::vector<size_t>* candidates = Candidates(at);
    if (candidates == nullptr) return steps;
    const size_t valueAt = at + idLength_;
    const size_t room = length_ - valueAt;
    for (size_t v : *candidates) {
      const DlfVariable& variable = segment_.variables[v];
      if (variable.typeId == kDataTypeString) {
        // The characters up to the first zero byte, at most the size, no terminator.
        const size_t longest = std::min(room, static_cast<size_t>(variable.size));
        for (size_t n = 0; n <= longest; ++n) {
          steps.push_back({v, valueAt + n});
          if (n < longest && data_[valueAt + n] == 0) break;
        }
      } else if (variable.typeId >= kDataTypeUint8 && variable.typeId <= kDataTypeAoByte && variable.size >= 0 &&
                 static_cast<size_t>(variable.size) <= room) {
        steps.push_back({v, valueAt + static_cast<size_t>(variable.size)});
      }
    }
    return steps;
  }

  void CountReadings() {
    readings_.assign(length_ + 1, 0);
    readings_[length_] = 1;
    for (size_t at = length_; at-- > 0;) {
      std::vector<size_t> nexts;
      for (const Step& s : Steps(at)) AddUnique(nexts, s.next);
      unsigned count = 0;
      for (size_t next : nexts) count += readings_[next];
      readings_[at] = static_cast<uint8_t>(count > 2 ? 2 : count);
    }
  }

  std::string WhyNoStep(size_t at) const {
    if (length_ - at < idLength_) return "the record ends inside an entry's id";
    const std::vector<size_t>* candidates = Candidates(at);
    if (candidates == nullptr) return "id " + IdText(Key(at), qv9_) + " names no variable of the header";
    std::string why;
    for (size_t v : *candidates) {
      const DlfVariable& variable = segment_.variables[v];
      why += (why.empty() ? "" : "; ") + variable.Title() +
             (variable.typeId < kDataTypeUint8 || variable.typeId > kDataTypeString
                  ? " has a type whose values cannot be decoded"
                  : " does not fit in the rest of the record");
    }
    return why;
  }

  std::string StringTitles(const std::vector<Step>& steps) const {
    std::vector<size_t> variables;
    for (const Step& s : steps) AddUnique(variables, s.variable);
    std::string titles;
    for (size_t v : variables) {
      if (segment_.variables[v].typeId != kDataTypeString) continue;
      titles += (titles.empty() ? "" : " or ") + segment_.variables[v].Title();
    }
    return "the STRING value of " + titles;
  }

  DlfValue ValueOf(size_t variable, size_t from, size_t to) const {
    DlfValue value;
    value.variable = variable;
    const uint8_t* p = data_ + from;
    switch (segment_.variables[variable].typeId) {
      case kDataTypeUint8:
        value.unsignedValue = p[0];
        break;
      case kDataTypeSint8:
        value.kind = DlfValue::Kind::kSigned;
        value.signedValue = static_cast<int8_t>(p[0]);
        break;
      case kDataTypeUint16:
        value.unsignedValue = Le16(p);
        break;
      case kDataTypeSint16:
        value.kind = DlfValue::Kind::kSigned;
        value.signedValue = static_cast<int16_t>(Le16(p));
        break;
      case kDataTypeUint32:
        value.unsignedValue = Le32(p);
        break;
      case kDataTypeSint32:
        value.kind = DlfValue::Kind::kSigned;
        value.signedValue = static_cast<int32_t>(Le32(p));
        break;
      case kDataTypeFloat32: {
        const uint32_t bits = Le32(p);
        float f;
        memcpy(&f, &bits, sizeof f);
        value.kind = DlfValue::Kind::kReal;
        value.realValue = f;
        value.single = true;
        break;
      }
      case kDataTypeAoByte:
        value.kind = DlfValue::Kind::kBytes;
        value.bytes.assign(reinterpret_cast<const char*>(p), to - from);
        break;
      default:
        value.kind = DlfValue::Kind::kText;
        value.bytes.assign(reinterpret_cast<const char*>(p), to - from);
        break;
    }
    return value;
  }

  const DlfSegment& segment_;
  const std::unordered_map<uint32_t, std::vector<size_t>>& ids_;
  const bool qv9_;
  const size_t idLength_;
  const uint8_t* const data_;
  const size_t length_;
  size_t offset_ = 0;              // of the entries within the record, for texts
  std::vector<uint8_t> readings_;  // per position: readings of the tail from there, 2 = more than one
};

// A record can start at pos: mark, a header kind of this format, and it ends
// at the end of the bytes or where a further record or header starts.
bool PlausibleRecord(const Scan& scan, size_t pos, bool qv9) {
  const std::string_view bytes = scan.bytes;
  if (bytes.size() - pos < 6) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + pos);
  if (p[0] != kMarkLow || p[1] != kMarkHigh || !IsValidKind(Le16(p + 4), qv9)) return false;
  const size_t end = pos + 4 + Le16(p + 2);
  if (end > bytes.size()) return false;
  if (end == bytes.size() || scan.StartsWith(end, kHeaderStart)) return true;
  return bytes.size() - end >= 2 && static_cast<uint8_t>(bytes[end]) == kMarkLow &&
         static_cast<uint8_t>(bytes[end + 1]) == kMarkHigh;
}

bool EndsInsideHeaderStart(const Scan& scan, size_t pos) {
  const std::string_view rest = scan.bytes.substr(pos);
  return rest.size() < kHeaderStart.size() && kHeaderStart.substr(0, rest.size()) == rest;
}

}  // namespace

SegmentEnd ReadBinaryRecords(Scan& scan, size_t pos, DlfSegment& segment) {
  const std::string_view bytes = scan.bytes;
  const bool qv9 = segment.format == 5;
  std::unordered_map<uint32_t, std::vector<size_t>> ids;
  for (size_t v = 0; v < segment.variables.size(); ++v) {
    const DlfVariable& variable = segment.variables[v];
    ids[IdKey(variable.datapoolIndex, variable.listIndex, variable.varIndex, qv9)].push_back(v);
  }
  while (pos < bytes.size()) {
    if (scan.StartsWith(pos, kHeaderStart)) return {pos, false};
    const size_t left = bytes.size() - pos;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + pos);
    const bool mark = left >= 2 ? p[0] == kMarkLow && p[1] == kMarkHigh : p[0] == kMarkLow;
    if (mark && (left < 4 || left < 4u + Le16(p + 2))) {
      scan.ReportTorn(pos, "the file ends inside a record: " + std::to_string(left) + " of " +
                               (left < 4 ? std::string("its") : std::to_string(4u + Le16(p + 2))) +
                               " bytes present, not decoded");
      return {bytes.size(), false};
    }
    if (!mark) {
      if (EndsInsideHeaderStart(scan, pos)) {
        scan.ReportTorn(pos, "the file ends inside a header");
        return {bytes.size(), false};
      }
      size_t next = pos + 1;
      while (next < bytes.size() && !scan.StartsWith(next, kHeaderStart) && !PlausibleRecord(scan, next, qv9)) ++next;
      scan.Report(pos, std::to_string(next - pos) + " bytes that are no record skipped");
      pos = next;
      continue;
    }
    const size_t end = pos + 4 + Le16(p + 2);
    const uint16_t kind = end - pos >= 6 ? Le16(p + 4) : 0xFFFF;
    size_t entries = 6;
    DlfDataset dataset;
    dataset.offset = pos;
    if (!IsValidKind(kind, qv9) || (kind != 0 && kind != 16 && end - pos < (qv9 ? 12u : 10u))) {
      scan.Report(pos, "record of unknown kind " + std::to_string(kind) + " skipped");
      pos = end;
      continue;
    }
    if (kind == 20) {
      dataset.hasTime = true;
      dataset.seconds = Le32(p + 6);
      dataset.milliseconds = Le16(p + 10);
      entries = 12;
    } else if (kind == 4) {
      dataset.hasTime = true;
      dataset.seconds = Le32(p + 6);
      entries = 10;
    }
    std::vector<std::string> notes;
    RecordDecoder decoder(segment, ids, qv9, p + entries, end - pos - entries);
    decoder.SetOffset(entries);
    decoder.Decode(dataset, notes);
    for (const std::string& note : notes) scan.Report(pos, "record: " + note);
    if (!dataset.values.empty()) segment.datasets.push_back(std::move(dataset));
    pos = end;
  }
  return {bytes.size(), false};
}

}  // namespace kmard::dlfscan
