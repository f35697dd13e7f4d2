// What a DLF file holds, as read back: one segment per header (a file gets a
// further header each time its job restarts), each with its variable table and
// the datasets that follow it, plus every problem met on the way.
#pragma once
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kmard {

// One variable of a segment's table.
struct DlfVariable {
  std::string datapool;
  std::string list;
  std::string name;
  std::string unit;
  std::string typeText;        // as the header writes it; empty for csv titles
  int32_t datapoolIndex = -1;  // -1 where the header does not say (csv titles)
  int32_t listIndex = -1;
  int32_t varIndex = -1;
  int32_t typeId = 0;  // common/data_types.h; 0 unknown
  int32_t size = 0;    // bytes; 0 unknown

  // "datapool/list/variable", or "datapool/list/variable [unit]" with a unit.
  std::string Title() const;
  std::string TitleWithUnit() const;
};

struct DlfValue {
  enum class Kind { kUnsigned, kSigned, kReal, kText, kBytes };
  size_t variable = 0;  // index in the segment's variables
  Kind kind = Kind::kUnsigned;
  uint64_t unsignedValue = 0;
  int64_t signedValue = 0;
  double realValue = 0;
  bool single = false;  // kReal read from a 4-byte float
  std::string bytes;    // kText and kBytes

  bool IsNumber() const { return kind == Kind::kUnsigned || kind == Kind::kSigned || kind == Kind::kReal; }
  double Number() const;
  // The value as text: numbers in decimal (the shortest form that reads back
  // exactly), text as is, bytes as lower-case hexadecimal.
  std::string Text() const;
  // Appends Text() to out.
  void AppendText(std::string& out) const;
  // Writes the Text() of a number (IsNumber()) to out, which has room for
  // kNumberTextMax characters; returns the end of what was written.
  static constexpr size_t kNumberTextMax = 32;
  char* PutNumber(char* out) const {
    if (kind == Kind::kUnsigned) return std::to_chars(out, out + kNumberTextMax, unsignedValue).ptr;
    if (kind == Kind::kSigned) return std::to_chars(out, out + kNumberTextMax, signedValue).ptr;
    return PutReal(out);
  }

 private:
  char* PutReal(char* out) const;
};

struct DlfDataset {
  uint64_t offset = 0;  // where the dataset starts in the file
  bool hasTime = false;
  int64_t seconds = 0;           // since 1970-01-01 00:00:00 UTC
  int32_t milliseconds = -1;     // -1: the format carries whole seconds only
  std::vector<DlfValue> values;  // in file order, only the variables the dataset carried
};

struct DlfSegment {
  uint64_t offset = 0;  // where its header starts
  uint32_t format = 0;  // 1 Std, 2 QV7, 3 csv, 4 Z2E, 5 QV9
  std::string jobName;  // not in a csv title line
  std::string comment;
  std::string dateTime;
  uint32_t maxSize = 0;
  bool timestamp = false;              // the header's time stamp setting
  std::vector<DlfVariable> variables;  // in header order
  std::vector<DlfDataset> datasets;
};

struct DlfProblem {
  uint64_t offset = 0;
  std::string text;
  bool torn = false;  // the file ends inside the piece at offset
};

struct DlfContent {
  std::vector<DlfSegment> segments;
  std::vector<DlfProblem> problems;  // in file order
  bool torn = false;                 // the file ends inside a record or a header
  uint64_t tornOffset = 0;           // where that last, incomplete piece starts
};

// Decodes the bytes of a whole DLF file. Never fails: what cannot be decoded
// is left out and described in problems. (DlfDecoder in dlf_decoder.h reads a
// file piece by piece instead, without holding it.)
DlfContent ReadDlf(std::string_view bytes);

// Reads and decodes the file at path. Returns 0, or -7 when it cannot be read
// (errno set).
int32_t ReadDlfFile(const char* path, DlfContent& content);

}  // namespace kmard
