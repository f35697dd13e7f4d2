// The two binary dataset formats: records of mark 1970, length less 4, header
// kind, optional time fields, then entries of variable id and value bytes.
// Every number is little-endian and is put together byte by byte, whatever
// the host's own order.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "common/data_types.h"
#include "common/log_kinds.h"
#include "dlfread/dlf_scan.h"

namespace kmard::dlfscan {
namespace {

constexpr uint8_t kMarkLow = dlf::kRecordMarkLow;
constexpr uint8_t kMarkHigh = dlf::kRecordMarkHigh;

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

bool IsValidKind(uint16_t kind, bool qv9) { return dlf::IsRecordKind(kind, qv9); }

// What the entries of one id may be: the variables with that id, the longest
// STRING among them and the value sizes of the others.
struct IdEntry {
  std::vector<size_t> variables;
  int64_t longestString = -1;
  std::vector<size_t> sizes;  // ascending, each once
};

// An id that stands for one variable, of a fixed size or a STRING (whose
// value ends where the next entry starts): what the common record needs, in
// an open-addressed table of a power-of-two size.
struct FixedId {
  uint32_t key = 0;
  int32_t variable = -1;  // -1: an empty slot
  int32_t typeId = 0;
  int32_t size = 0;  // a STRING's: the most characters it may have
  int32_t datapool = 0;
  bool text = false;  // a STRING
};

class FixedIds {
 public:
  void Build(const std::unordered_map<uint32_t, IdEntry>& ids, const std::vector<DlfVariable>& variables) {
    std::vector<FixedId> fixed;
    for (const auto& [key, entry] : ids) {
      if (entry.variables.size() != 1) continue;
      const DlfVariable& variable = variables[entry.variables[0]];
      if (variable.typeId < kDataTypeUint8 || variable.typeId > kDataTypeString || variable.size < 0) continue;
      fixed.push_back({key, static_cast<int32_t>(entry.variables[0]), variable.typeId, variable.size,
                       variable.datapoolIndex, variable.typeId == kDataTypeString});
    }
    // The smallest table (from twice the ids, at most 16 times or 4096
    // slots) in which no two ids share a slot: a lookup is then one compare.
    unsigned bits = 3;
    while ((size_t{1} << bits) < 2 * fixed.size()) ++bits;
    const unsigned smallest = bits;
    for (perfect_ = false; !perfect_ && bits <= std::max(smallest + 3, 12u); ++bits) {
      perfect_ = Fill(fixed, bits, false);
    }
    if (!perfect_) Fill(fixed, smallest, true);
  }

  const FixedId* Find(uint32_t key) const {
    uint32_t i = Hash(key);
    if (perfect_) {
      const FixedId& slot = slots_[i];
      return slot.key == key && slot.variable >= 0 ? &slot : nullptr;
    }
    for (;; i = (i + 1) & mask_) {
      const FixedId& slot = slots_[i];
      if (slot.variable < 0) return nullptr;
      if (slot.key == key) return &slot;
    }
  }

 private:
  // Puts fixed into a table of 2^bits slots; without probing, false at the
  // first slot taken twice.
  bool Fill(const std::vector<FixedId>& fixed, unsigned bits, bool probe) {
    slots_.assign(size_t{1} << bits, FixedId());
    mask_ = static_cast<uint32_t>(slots_.size() - 1);
    shift_ = 32 - bits;
    for (const FixedId& id : fixed) {
      uint32_t i = Hash(id.key);
      while (slots_[i].variable >= 0) {
        if (!probe) return false;
        i = (i + 1) & mask_;
      }
      slots_[i] = id;
    }
    return true;
  }
  // The top bits of a multiplicative hash.
  uint32_t Hash(uint32_t key) const { return key * 0x9E3779B1u >> shift_; }

  std::vector<FixedId> slots_;
  uint32_t mask_ = 0;
  unsigned shift_ = 29;
  bool perfect_ = false;  // no two ids share a slot
};

}  // namespace

// Where the entries of a record decoded the common way were: a log's records
// mostly repeat a few layouts, and a record of the same length with the same
// ids at those places reads the same way. Checking that takes loads
// that do not wait for each other, unlike the walk from entry to entry.
struct RecordLayout {
  bool valid = false;
  size_t length = 0;
  std::vector<uint32_t> offsets;
  std::vector<const FixedId*> ids;
};

// Which ids a header has, by their first two bytes (variable and list
// index): one bit test tells that the bytes at a place start no entry.
class IdFilter {
 public:
  IdFilter() : bits_(kWords) {}
  void Add(uint32_t key) { bits_[(key & 0xFFFF) >> 6] |= uint64_t{1} << (key & 63); }
  bool Maybe(uint32_t key) const { return (bits_[(key & 0xFFFF) >> 6] >> (key & 63) & 1) != 0; }

 private:
  static constexpr size_t kWords = 65536 / 64;
  std::vector<uint64_t> bits_;
};

struct BinaryRecords::Tables {
  std::unordered_map<uint32_t, IdEntry> ids;
  IdFilter filter;
  FixedIds fixed;
  // A few layouts, by record length and first id: datasets of changed
  // values come in a few recurring shapes.
  static constexpr size_t kLayouts = 8;
  RecordLayout layouts[kLayouts];
  // The ids of the last record read the common way that held a STRING, in
  // order: the next such record mostly has the same ones, with texts of other
  // lengths, and a compare with the expected id is cheaper than a lookup.
  std::vector<const FixedId*> shape;
  DlfDataset dataset;  // one for every record: its values keep their room
};

namespace {

// Decodes the entries of one record. Entries carry no length: a reading of the
// record is a sequence of (variable, value length) that covers it exactly. The
// number of readings of every tail is counted first (0, 1 or "more"); the walk
// then takes each step that all complete readings agree on, and stops where
// they part (a STRING value among other entries) or where none exists. A
// STRING value may end anywhere up to its size or its first zero byte: such a
// range of ends is summed with running counts, so a record costs time in
// proportion to its length.
class RecordDecoder {
 public:
  RecordDecoder(const DlfSegment& segment, const std::unordered_map<uint32_t, IdEntry>& ids, const IdFilter& filter,
                const FixedIds& fixed, RecordLayout& layout, std::vector<const FixedId*>& shape, bool qv9,
                const uint8_t* entries, size_t length)
      : segment_(segment),
        ids_(ids),
        filter_(filter),
        fixed_(fixed),
        layout_(layout),
        shape_(shape),
        qv9_(qv9),
        idLength_(dlf::IdSize(qv9)),
        data_(entries),
        length_(length) {}

  void Decode(DlfDataset& dataset, std::vector<std::string>& notes) {
    dataset.values.reserve(std::min<size_t>(64, length_ / (idLength_ + 1) + 1));
    if (DecodeForced(dataset)) return;
    dataset.values.clear();
    CountReadings();
    const bool complete = readings_[0] > 0;
    // Per datapool, the table entry of the last value attributed: the entries of
    // one datapool follow the order of the header's table.
    std::map<int32_t, size_t> lastOfDatapool;
    size_t at = 0;
    std::vector<Option> options;
    while (at < length_) {
      options.clear();
      size_t next = kNone;
      bool several = false;
      auto add = [&](size_t position) {
        if (next == kNone) {
          next = position;
        } else if (next != position) {
          several = true;
        }
      };
      const IdEntry* entry = Entry(at);
      if (entry != nullptr) {
        const size_t valueAt = at + idLength_;
        const size_t room = length_ - valueAt;
        for (size_t v : entry->variables) {
          const DlfVariable& variable = segment_.variables[v];
          const auto last = lastOfDatapool.find(variable.datapoolIndex);
          if (last != lastOfDatapool.end() && v <= last->second) continue;
          Option option{v, valueAt, valueAt, variable.typeId == kDataTypeString};
          if (option.string) {
            option.last = valueAt + StringEnds(valueAt, std::min(room, static_cast<size_t>(variable.size)));
            const size_t ends = complete ? Reachable(option.first, option.last) : option.last - option.first + 1;
            if (complete && ends > 0) option.first = firstReachable_[option.first];
            if (ends == 0) continue;
            add(option.first);
            if (ends > 1) several = true;
          } else if (variable.typeId >= kDataTypeUint8 && variable.typeId <= kDataTypeAoByte && variable.size >= 0 &&
                     static_cast<size_t>(variable.size) <= room) {
            option.first = option.last = valueAt + static_cast<size_t>(variable.size);
            if (complete && readings_[option.first] == 0) continue;
            add(option.first);
          } else {
            continue;
          }
          options.push_back(option);
        }
      }
      const std::string where = next == kNone || several || options.size() > 1 ? Where(at) : std::string();
      if (next == kNone) {
        notes.push_back(where + WhyNoStep(at) + "; the last " + std::to_string(length_ - at) +
                        " bytes of the record not decoded");
        return;
      }
      if (several) {
        notes.push_back(where + StringTitles(options) + " carries no length and the rest of the record reads in " +
                        (complete ? "several ways" : "no complete way") + "; the last " + std::to_string(length_ - at) +
                        " bytes of the record not decoded");
        return;
      }
      std::vector<size_t> variables;
      for (const Option& o : options) {
        if (o.first <= next && next <= o.last) AddUnique(variables, o.variable);
      }
      if (OneVariable(variables)) {
        // A variable logged twice has two table entries: the first one still free.
        ValueOf(dataset.values.emplace_back(), variables[0], segment_.variables[variables[0]].typeId, at + idLength_,
                next);
        lastOfDatapool[segment_.variables[variables[0]].datapoolIndex] = variables[0];
      } else {
        std::string names;
        for (size_t v : variables) names += (names.empty() ? "" : ", ") + segment_.variables[v].Title();
        notes.push_back(where + "id " + IdText(Key(at), qv9_) + " belongs to " + names +
                        (qv9_ ? "" : " (the id holds no datapool index)") + ": value not attributed");
      }
      at = next;
    }
  }

  void SetOffset(size_t offset) { offset_ = offset; }

 private:
  std::string Where(size_t at) const { return "byte " + std::to_string(at + offset_) + ": "; }

  // The common case, without counting: every entry's id names one variable,
  // every STRING value has one place where the rest can go on (the end of
  // the record or a known id, among the ends its size and first zero byte
  // allow), and these steps cover the record exactly. Each step was then the
  // only one possible, so this is the one reading. False when the record is
  // not of that kind (the values taken are then thrown away).
  bool DecodeForced(DlfDataset& dataset) const {
    RecordLayout& layout = layout_;
    if (layout.valid && layout.length == length_) {
      bool same = true;
      for (size_t i = 0; i < layout.offsets.size(); ++i) same &= Key(layout.offsets[i]) == layout.ids[i]->key;
      if (same) {
        for (size_t i = 0; i < layout.offsets.size(); ++i) {
          const FixedId& id = *layout.ids[i];
          const size_t valueAt = layout.offsets[i] + idLength_;
          ValueOf(dataset.values.emplace_back(), static_cast<size_t>(id.variable), id.typeId, valueAt,
                  valueAt + static_cast<size_t>(id.size));
        }
        return true;
      }
    }
    layout.valid = false;
    layout.offsets.clear();
    layout.ids.clear();
    // Per datapool met, the last variable taken (few datapools in a record).
    int32_t datapoolOf[8];  // filled up to datapools (no clearing per record)
    size_t lastOf[8];
    size_t datapools = 0;
    size_t at = 0;
    bool text = false;
    const std::vector<const FixedId*>& shape = shape_;
    while (at < length_) {
      // Only ids of one variable of a fixed size or a STRING are in this table.
      if (length_ - at < idLength_) return false;
      const uint32_t key = Key(at);
      const size_t index = layout.ids.size();
      const FixedId* entry = index < shape.size() && shape[index]->key == key ? shape[index] : fixed_.Find(key);
      if (entry == nullptr) return false;
      const auto v = static_cast<size_t>(entry->variable);
      const size_t valueAt = at + idLength_;
      size_t next = valueAt + static_cast<size_t>(entry->size);
      if (entry->text) {
        // Its characters end at the first zero byte, at its size or at the
        // record's end; within that, the one place where the rest may go on.
        const size_t most = std::min(length_ - valueAt, static_cast<size_t>(entry->size));
        const void* zero = memchr(data_ + valueAt, 0, most);
        const size_t last = zero == nullptr ? valueAt + most : static_cast<size_t>(static_cast<const uint8_t*>(zero) - data_);
        next = kNone;
        for (size_t end = valueAt; end <= last; ++end) {
          if (!MayContinueAt(end)) continue;
          if (next != kNone) return false;  // several: the counting decides
          next = end;
        }
        if (next == kNone) return false;
        text = true;
      }
      if (next > length_) return false;
      // The entries of one datapool follow the header's order; a step back
      // needs the full rules.
      size_t d = 0;
      while (d < datapools && datapoolOf[d] != entry->datapool) ++d;
      if (d < datapools && v <= lastOf[d]) return false;
      if (d == datapools && ++datapools > 8) return false;
      datapoolOf[d] = entry->datapool;
      lastOf[d] = v;
      ValueOf(dataset.values.emplace_back(), v, entry->typeId, valueAt, next);
      layout.offsets.push_back(static_cast<uint32_t>(at));
      layout.ids.push_back(entry);
      at = next;
    }
    // A layout with a STRING is not kept: the next text may end elsewhere.
    layout.valid = !text;
    layout.length = length_;
    if (text) shape_ = layout.ids;
    return true;
  }

  // A variable an entry may be, with the range of ends its value may have.
  struct Option {
    size_t variable;
    size_t first;
    size_t last;
    bool string;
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

  uint32_t Key(size_t at) const { return qv9_ ? Le32(data_ + at) : Le16(data_ + at); }

  const IdEntry* Entry(size_t at) const {
    if (length_ - at < idLength_) return nullptr;
    const uint32_t key = Key(at);
    if (!filter_.Maybe(key)) return nullptr;
    const auto found = ids_.find(key);
    return found == ids_.end() ? nullptr : &found->second;
  }

  // Whether a reading of the rest of the record could go on at pos: its end,
  // or an entry of a known id.
  bool MayContinueAt(size_t pos) const {
    if (pos == length_) return true;
    if (length_ - pos < idLength_) return false;
    const uint32_t key = Key(pos);
    return filter_.Maybe(key) && (fixed_.Find(key) != nullptr || ids_.find(key) != ids_.end());
  }

  // A STRING value at valueAt is its characters up to the first zero byte, at
  // most longest of them, without a terminator: the most characters it may have.
  size_t StringEnds(size_t valueAt, size_t longest) const {
    const size_t zero = zeroAt_[valueAt];
    return std::min(longest, zero - valueAt);
  }

  // Positions in [first, last] from which the rest reads completely.
  size_t Reachable(size_t first, size_t last) const { return nonzero_[first] - nonzero_[last + 1]; }

  // Readings of [first, last] summed, at most 2.
  unsigned Sum(size_t first, size_t last) const {
    const size_t ones = ones_[first] - ones_[last + 1];
    const size_t twos = (nonzero_[first] - nonzero_[last + 1]) - ones;
    return ones + 2 * twos > 2 ? 2 : static_cast<unsigned>(ones + 2 * twos);
  }

  void CountReadings() {
    readings_.assign(length_ + 1, 0);
    readings_[length_] = 1;
    ones_.assign(length_ + 2, 0);
    nonzero_.assign(length_ + 2, 0);
    firstReachable_.assign(length_ + 2, static_cast<uint32_t>(length_ + 1));
    zeroAt_.assign(length_ + 1, static_cast<uint32_t>(length_));
    for (size_t i = length_; i-- > 0;) zeroAt_[i] = data_[i] == 0 ? static_cast<uint32_t>(i) : zeroAt_[i + 1];
    auto account = [&](size_t at) {
      ones_[at] = ones_[at + 1] + (readings_[at] == 1);
      nonzero_[at] = nonzero_[at + 1] + (readings_[at] > 0);
      firstReachable_[at] = readings_[at] > 0 ? static_cast<uint32_t>(at) : firstReachable_[at + 1];
    };
    account(length_);
    for (size_t at = length_; at-- > 0;) {
      unsigned count = 0;
      const IdEntry* entry = Entry(at);
      if (entry != nullptr) {
        const size_t valueAt = at + idLength_;
        const size_t room = length_ - valueAt;
        size_t stringLast = kNone;
        if (entry->longestString >= 0) {
          stringLast = valueAt + StringEnds(valueAt, std::min(room, static_cast<size_t>(entry->longestString)));
          count = Sum(valueAt, stringLast);
        }
        for (size_t size : entry->sizes) {
          if (size > room || count >= 2) break;
          const size_t end = valueAt + size;
          if (stringLast != kNone && end <= stringLast) continue;  // counted with the STRING ends
          count += readings_[end];
        }
      }
      readings_[at] = static_cast<uint8_t>(count > 2 ? 2 : count);
      account(at);
    }
  }

  std::string WhyNoStep(size_t at) const {
    if (length_ - at < idLength_) return "the record ends inside an entry's id";
    const IdEntry* entry = Entry(at);
    if (entry == nullptr) return "id " + IdText(Key(at), qv9_) + " names no variable of the header";
    std::string why;
    for (size_t v : entry->variables) {
      const DlfVariable& variable = segment_.variables[v];
      why += (why.empty() ? "" : "; ") + variable.Title() +
             (variable.typeId < kDataTypeUint8 || variable.typeId > kDataTypeString
                  ? " has a type whose values cannot be decoded"
                  : " does not fit in the rest of the record");
    }
    return why;
  }

  std::string StringTitles(const std::vector<Option>& options) const {
    std::vector<size_t> variables;
    for (const Option& o : options) {
      if (o.string) AddUnique(variables, o.variable);
    }
    std::string titles;
    for (size_t v : variables) titles += (titles.empty() ? "" : " or ") + segment_.variables[v].Title();
    return "the STRING value of " + titles;
  }
  // The value of variable (of type typeId) in the bytes [from, to), into a new value.
  void ValueOf(DlfValue& value, size_t variable, int32_t typeId, size_t from, size_t to) const {
    value.variable = variable;
    const uint8_t* p = data_ + from;
    switch (typeId) {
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
  }

  const DlfSegment& segment_;
  const std::unordered_map<uint32_t, IdEntry>& ids_;
  const IdFilter& filter_;
  const FixedIds& fixed_;
  RecordLayout& layout_;
  std::vector<const FixedId*>& shape_;
  const bool qv9_;
  const size_t idLength_;
  const uint8_t* const data_;
  const size_t length_;
  size_t offset_ = 0;                     // of the entries within the record, for texts
  std::vector<uint8_t> readings_;         // per position: readings of the tail from there, 2 = more than one
  std::vector<uint32_t> ones_;            // from each position on: how many have exactly one reading
  std::vector<uint32_t> nonzero_;         // ... how many have a reading
  std::vector<uint32_t> firstReachable_;  // the first position with a reading at or after each
  std::vector<uint32_t> zeroAt_;          // the first zero byte at or after each
};

enum class Plausible { kNo, kYes, kNeedMoreBytes };

// Whether a record can start at pos: mark, a header kind of this format, and
// it ends at the end of the bytes or where a further record or header starts.
Plausible PlausibleRecord(const Scan& scan, size_t pos, bool qv9, bool final) {
  const std::string_view bytes = scan.bytes;
  const Plausible unknown = final ? Plausible::kNo : Plausible::kNeedMoreBytes;
  if (bytes.size() - pos < 6) return unknown;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + pos);
  if (p[0] != kMarkLow || p[1] != kMarkHigh || !IsValidKind(Le16(p + 4), qv9)) return Plausible::kNo;
  const size_t end = pos + 4 + Le16(p + 2);
  if (end > bytes.size()) return unknown;
  if (end == bytes.size()) return final ? Plausible::kYes : Plausible::kNeedMoreBytes;
  if (scan.StartsWith(end, kHeaderStart)) return Plausible::kYes;
  if (!final && scan.EndsInside(end, kHeaderStart)) return Plausible::kNeedMoreBytes;
  if (bytes.size() - end < 2) return unknown;
  const bool nextMark =
      static_cast<uint8_t>(bytes[end]) == kMarkLow && static_cast<uint8_t>(bytes[end + 1]) == kMarkHigh;
  return nextMark ? Plausible::kYes : Plausible::kNo;
}

// Bytes that are no record are reported in pieces of at most this size, so
// that damage is not held in memory while the next record is looked for.
constexpr size_t kSkipPiece = 1u << 20;

}  // namespace

BinaryRecords::BinaryRecords(const DlfSegment& segment) : tables_(std::make_unique<Tables>()), segment_(segment) {
  const bool qv9 = segment.format == NumberOf(LogFormat::kQv9Binary);
  for (size_t v = 0; v < segment.variables.size(); ++v) {
    const DlfVariable& variable = segment.variables[v];
    IdEntry& entry = tables_->ids[IdKey(variable.datapoolIndex, variable.listIndex, variable.varIndex, qv9)];
    entry.variables.push_back(v);
    if (variable.typeId == kDataTypeString) {
      entry.longestString = std::max<int64_t>(entry.longestString, variable.size);
    } else if (variable.typeId >= kDataTypeUint8 && variable.typeId <= kDataTypeAoByte && variable.size >= 0) {
      entry.sizes.push_back(static_cast<size_t>(variable.size));
    }
  }
  for (auto& [key, entry] : tables_->ids) {
    std::sort(entry.sizes.begin(), entry.sizes.end());
    entry.sizes.erase(std::unique(entry.sizes.begin(), entry.sizes.end()), entry.sizes.end());
  }
  for (const auto& [key, entry] : tables_->ids) tables_->filter.Add(key);
  tables_->fixed.Build(tables_->ids, segment.variables);
}

BinaryRecords::~BinaryRecords() = default;

size_t BinaryRecords::Step(Scan& scan, size_t pos, bool final) {
  const std::string_view bytes = scan.bytes;
  const bool qv9 = segment_.format == NumberOf(LogFormat::kQv9Binary);
  const size_t left = bytes.size() - pos;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + pos);
  const bool mark = left >= 2 ? p[0] == kMarkLow && p[1] == kMarkHigh : p[0] == kMarkLow;
  if (mark && (left < 4 || left < 4u + Le16(p + 2))) {
    if (!final) return 0;
    scan.ReportTorn(scan.base + pos, "the file ends inside a record: " + std::to_string(left) + " of " +
                                         (left < 4 ? std::string("its") : std::to_string(4u + Le16(p + 2))) +
                                         " bytes present, not decoded");
    return left;
  }
  if (!mark) {
    if (scan.EndsInside(pos, kHeaderStart)) {
      if (!final) return 0;
      scan.ReportTorn(scan.base + pos, "the file ends inside a header");
      return left;
    }
    size_t next = std::max(pos + 1, resyncFrom_);
    while (next < bytes.size() && next - pos < kSkipPiece) {
      if (scan.StartsWith(next, kHeaderStart)) break;
      const Plausible plausible = !final && scan.EndsInside(next, kHeaderStart)
                                      ? Plausible::kNeedMoreBytes
                                      : PlausibleRecord(scan, next, qv9, final);
      if (plausible == Plausible::kNeedMoreBytes) {
        resyncFrom_ = next;
        return 0;
      }
      if (plausible == Plausible::kYes) break;
      ++next;
    }
    if (next == bytes.size() && !final) {
      resyncFrom_ = next;
      return 0;
    }
    resyncFrom_ = 0;
    scan.Report(scan.base + pos, std::to_string(next - pos) + " bytes that are no record skipped");
    return next - pos;
  }
  resyncFrom_ = 0;
  const size_t end = pos + dlf::kRecordLengthBias + Le16(p + dlf::kRecordLengthAt);
  const uint16_t kind = end - pos >= dlf::kRecordHeadSize ? Le16(p + dlf::kRecordKindAt) : 0xFFFF;
  DlfDataset& dataset = tables_->dataset;
  dataset.values.clear();
  dataset.hasTime = false;
  dataset.seconds = 0;
  dataset.milliseconds = -1;
  dataset.offset = scan.base + pos;
  if (!IsValidKind(kind, qv9) || end - pos < dlf::EntriesAt(kind)) {
    scan.Report(scan.base + pos, "record of unknown kind " + std::to_string(kind) + " skipped");
    return end - pos;
  }
  const size_t entries = dlf::EntriesAt(kind);
  if (dlf::IsStamped(kind)) {
    dataset.hasTime = true;
    dataset.seconds = Le32(p + dlf::kRecordHeadSize);
    if (kind == dlf::NumberOf(dlf::RecordKind::kQv9Stamped)) {
      dataset.milliseconds = Le16(p + dlf::kRecordHeadSize + dlf::kStampSecondsSize);
    }
  }
  std::vector<std::string> notes;
  const size_t length = end - pos - entries;
  const uint32_t first = length >= dlf::IdSize(qv9) ? (qv9 ? Le32(p + entries) : Le16(p + entries)) : 0;
  RecordLayout& layout = tables_->layouts[(length * 31 + first) % Tables::kLayouts];
  RecordDecoder decoder(segment_, tables_->ids, tables_->filter, tables_->fixed, layout, tables_->shape, qv9,
                        p + entries, length);
  decoder.SetOffset(entries);
  decoder.Decode(dataset, notes);
  for (const std::string& note : notes) scan.Report(scan.base + pos, "record: " + note);
  if (!dataset.values.empty()) scan.sink.Dataset(dataset);
  // A record as its job writes it: of the kind its header's time stamp setting
  // gives, each value attributed.
  if (dlf::IsStamped(kind) == segment_.timestamp && notes.empty()) scan.sink.PieceEnd(scan.base + end);
  return end - pos;
}

}  // namespace kmard::dlfscan
