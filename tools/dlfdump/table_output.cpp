/*
 * Writes dumped datasets as CSV rows or JSON lines. ColumnMap turns each segment's variables into
 * columns keyed by title with unit, so a variable keeps its column across segments and new titles
 * are appended. CsvOutput prints a title row before the first dataset and again whenever the
 * columns have grown. Both outputs reserve space with OutBuffer::Room, write into it directly and
 * commit with Advance; text and hex of unknown length instead go through append calls.
 * NumberTexts::PutReal caches the text of real values by bit pattern in a hashed table.
 */
#include "table_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/data_types.h"

namespace kmard {
namespace {

// Indexed by a 4-bit nibble value.
constexpr char kHexDigits[] = "0123456789abcdef";

// Whether text goes into a CSV cell as it is (else quoted, with its quotes doubled).
bool PlainCsv(std::string_view text) {
  for (char c : text) {
    // Only comma, quote, CR and LF force quoting; leading or trailing spaces pass as they are.
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return false;
  }
  return true;
}

template <typename Out>
void PutCsvField(Out& out, std::string_view text) {
  if (PlainCsv(text)) {
    out.append(text.data(), text.size());
    return;
  }
  out.append("\"", 1);
  // Each piece runs up to and including a quote, and another quote follows it, so a"b becomes
  // "a""b".
  for (size_t start = 0; start < text.size();) {
    const size_t quote = text.find('"', start);
    const size_t end = quote == std::string_view::npos ? text.size() : quote + 1;
    out.append(text.data() + start, end - start);
    if (quote != std::string_view::npos) out.append("\"", 1);
    start = end;
  }
  out.append("\"", 1);
}

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  // Checks only the bit patterns: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4,
  // and every following byte must be 10xxxxxx.
  size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text counts as invalid.
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return 0;
  }
  return length;
}

// The inside of a JSON string: runs of bytes that need no escape go out as
// they are.
template <typename Out>
void PutJsonText(Out& out, std::string_view text) {
  size_t run = 0;  // start of the run not yet written
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // A valid multi-byte sequence stays in the run unescaped.
    const size_t length = c >= 0x80 ? Utf8Length(text, i) : 0;
    if (length > 0) {
      i += length;
      continue;
    }
    // Flushes the unescaped run before the escape.
    out.append(text.data() + run, i - run);
    if (c == '"' || c == '\\') {
      const char escape[2] = {'\\', static_cast<char>(c)};
      out.append(escape, 2);
    } else {
      // A control byte, or a byte that is no UTF-8: the code point of the same value.
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
      out.append(escape, 6);
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
}

// Bytes as lower-case hexadecimal, two digits each.
void PutHex(OutBuffer& out, std::string_view bytes) {
  // Works in pieces, so each Room request stays bounded: 4096 bytes need 8192 characters.
  constexpr size_t kPiece = 4096;
  for (size_t start = 0; start < bytes.size(); start += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - start);
    char* p = out.Room(2 * n);
    for (size_t i = start; i < start + n; ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      *p++ = kHexDigits[b >> 4];
      *p++ = kHexDigits[b & 15];
    }
    out.Advance(p);
  }
}

// Type ids from kDataTypeUint8 through kDataTypeFloat32 make number columns; every other type
// makes a text column.
bool NumericType(int32_t typeId) { return typeId >= kDataTypeUint8 && typeId <= kDataTypeFloat32; }

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  PutJsonText(json, text);
  return json + "\"";
}

char* NumberTexts::PutReal(char* out, const DlfValue& value) {
  uint64_t bits = 0;
  // For a single, the key is the float's bit pattern. The single flag in the entry keeps it apart
  // from a double with the same bits.
  if (value.single) {
    const auto single = static_cast<float>(value.realValue);  // the float that is written
    uint32_t singleBits = 0;
    memcpy(&singleBits, &single, sizeof singleBits);
    bits = singleBits;
  } else {
    memcpy(&bits, &value.realValue, sizeof bits);
  }
  // Multiplicative hashing: the top kEntryBits bits of bits times the 64-bit golden-ratio constant
  // pick the entry.
  Entry& entry = entries_[static_cast<size_t>(bits * 0x9E3779B97F4A7C15u >> (64 - kEntryBits))];
  // A length of 0 marks an unused entry. A mismatch overwrites the entry with the new value's
  // text.
  if (entry.length == 0 || entry.bits != bits || entry.single != value.single) {
    char text[DlfValue::kNumberTextMax];
    const auto length = static_cast<size_t>(value.PutNumber(text) - text);
    // Text longer than an entry can hold is written but not cached.
    if (length > sizeof entry.text) return std::copy(text, text + length, out);
    memcpy(entry.text, text, length);
    entry.bits = bits;
    entry.single = value.single;
    entry.length = static_cast<uint8_t>(length);
  }
  memcpy(out, entry.text, entry.length);
  return out + entry.length;
}

void ColumnMap::Map(const DlfSegment& segment) {
  // Each segment starts all variables as hidden, so unselected variables stay hidden.
  of_.assign(segment.variables.size(), kHidden);
  for (size_t v = 0; v < segment.variables.size(); ++v) {
    const DlfVariable& variable = segment.variables[v];
    if (!selection_.Selected(variable)) continue;
    // An existing title returns its old column index. A column's kind is fixed by the first
    // variable that brought its title.
    const auto found = index_.emplace(variable.TitleWithUnit(), titles_.size());
    if (found.second) {
      titles_.push_back(found.first->first);
      kinds_.push_back(NumericType(variable.typeId) ? Kind::kNumber : Kind::kText);
    }
    of_[v] = found.first->second;
  }
}

void CsvOutput::Columns(const DlfSegment& segment) { columns_.Map(segment); }

void CsvOutput::TitleRow() {
  out_.Append("time");
  for (const std::string& title : columns_.Titles()) {
    out_.Put(',');
    PutCsvField(out_, title);
  }
  out_.LineEnd();
  // Columns added later than this row cause another title row in the middle of the output.
  titled_ = columns_.Titles().size();
  anyTitle_ = true;
}

void CsvOutput::Dataset(const DlfDataset& dataset) {
  if (ShowsNothing()) return;
  // After TitleRow, titled_ covers every column, so each value's column fits in cells_.
  if (!anyTitle_ || columns_.Titles().size() > titled_) TitleRow();
  cells_.assign(titled_, nullptr);
  for (const DlfValue& value : dataset.values) {
    const size_t column = columns_.Of(value.variable);
    // If two values map to one column, the later one is kept.
    if (column != ColumnMap::kHidden) cells_[column] = &value;
  }
  // Separators and numbers are written straight into the buffer, which is
  // asked for room once per kCells cells (and after a text cell).
  constexpr size_t kCells = 64;
  constexpr size_t kRoom = kCells * (1 + DlfValue::kNumberTextMax);
  // Asks for room for the time plus kCells numeric cells at most.
  char* p = out_.Room(IsoTimes::kMaxLength + kRoom);
  if (dataset.hasTime) p = times_.Put(p, dataset.seconds, dataset.milliseconds);
  size_t room = kCells;  // cells that fit in the room asked for
  for (const DlfValue* cell : cells_) {
    if (room-- == 0) {
      out_.Advance(p);
      p = out_.Room(kRoom);
      room = kCells - 1;
    }
    *p++ = ',';
    if (cell == nullptr) continue;
    if (cell->IsNumber()) {
      p = numbers_.Put(p, *cell);
      continue;
    }
    // Commits what has been written, because PutHex and PutCsvField append through the buffer
    // themselves. Fresh room is asked for afterwards.
    out_.Advance(p);
    if (cell->kind == DlfValue::Kind::kBytes) {
      PutHex(out_, cell->bytes);
    } else {
      PutCsvField(out_, cell->bytes);
    }
    p = out_.Room(kRoom);
    room = kCells;
  }
  out_.Advance(p);
  out_.LineEnd();
}

int CsvOutput::Finish(std::string&) {
  // Output without any dataset still gets its title row.
  if (!anyTitle_) TitleRow();
  return 0;
}

void JsonOutput::Dataset(const DlfDataset& dataset) {
  if (ShowsNothing()) return;
  // Each line has the shape {"offset":…,"time":"…","epoch":seconds.mmm,"values":{…}}, with time
  // null when there is no time stamp.
  out_.Append("{\"offset\":");
  char* p = out_.Room(32);
  out_.Advance(std::to_chars(p, p + 32, dataset.offset).ptr);
  out_.Append(",\"time\":");
  if (dataset.hasTime) {
    out_.Put('"');
    out_.Advance(times_.Put(out_.Room(IsoTimes::kMaxLength), dataset.seconds, dataset.milliseconds));
    out_.Append("\",\"epoch\":");
    p = out_.Room(32);
    p = std::to_chars(p, p + 24, dataset.seconds).ptr;
    // Negative milliseconds leave out the fraction. Otherwise three digits follow, so 7 becomes
    // .007 and 1234 becomes .234.
    if (dataset.milliseconds >= 0) {
      const int ms = static_cast<int>(dataset.milliseconds % 1000);
      *p++ = '.';
      *p++ = static_cast<char>('0' + ms / 100);
      *p++ = static_cast<char>('0' + ms / 10 % 10);
      *p++ = static_cast<char>('0' + ms % 10);
    }
    out_.Advance(p);
  } else {
    out_.Append("null");
  }
  out_.Append(",\"values\":{");
  bool first = true;
  for (const DlfValue& value : dataset.values) {
    const size_t column = columns_.Of(value.variable);
    if (column == ColumnMap::kHidden) continue;
    // The title and a number or "null" go straight into the buffer.
    constexpr size_t kValueRoom = 4 + DlfValue::kNumberTextMax;  // , : "number"
    const std::string& title = quotedTitles_[column];
    char* p = nullptr;
    // If the title and the largest value fit into the buffer together, one Room call covers both.
    // Otherwise the title is appended on its own.
    if (title.size() + kValueRoom <= OutBuffer::kCapacity) {
      p = out_.Room(title.size() + kValueRoom);
      if (!first) *p++ = ',';
      p = std::copy(title.begin(), title.end(), p);
    } else {  // a title longer than the buffer
      if (!first) out_.Put(',');
      out_.Append(title);
      p = out_.Room(kValueRoom);
    }
    first = false;
    *p++ = ':';
    // In a text column every value is a string, numbers included.
    if (columns_.KindOf(column) == ColumnMap::Kind::kText) {
      // Numbers and hexadecimal need no escape.
      *p++ = '"';
      if (value.IsNumber()) {
        p = numbers_.Put(p, value);
      } else {
        out_.Advance(p);
        if (value.kind == DlfValue::Kind::kBytes) {
          PutHex(out_, value.bytes);
        } else {
          PutJsonText(out_, value.bytes);
        }
        // Room for the closing quote.
        p = out_.Room(1);
      }
      *p++ = '"';
    } else if (value.IsNumber() && (value.kind != DlfValue::Kind::kReal || std::isfinite(value.realValue))) {
      p = numbers_.Put(p, value);
    } else {
      p = std::copy_n("null", 4, p);  // no JSON number for it: infinities, NaN, text under a numeric title
    }
    out_.Advance(p);
  }
  out_.Append("}}");
  out_.LineEnd();
}

void JsonOutput::Columns(const DlfSegment& segment) {
  columns_.Map(segment);
  // Titles are only ever appended, so only the new ones need escaping.
  while (quotedTitles_.size() < columns_.Titles().size()) {
    quotedTitles_.push_back(JsonString(columns_.Titles()[quotedTitles_.size()]));
  }
}

}  // namespace kmard
