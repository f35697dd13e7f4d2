// The datasets as a table: CSV with a time column and one column per
// variable, or one JSON object per line.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dataset_output.h"
#include "out_buffer.h"
#include "time_text.h"

namespace kmard {

// The columns of everything dumped so far: one per "datapool/list/variable
// [unit]", in order of first appearance, and the column of each variable of
// the current segment.
class ColumnMap {
 public:
  static constexpr size_t kHidden = static_cast<size_t>(-1);
  enum class Kind { kNumber, kText };

  explicit ColumnMap(const ColumnSelection& selection) : selection_(selection) {}
  void Map(const DlfSegment& segment);
  size_t Of(size_t variable) const { return variable < of_.size() ? of_[variable] : kHidden; }
  const std::vector<std::string>& Titles() const { return titles_; }
  // A selection is given and nothing matched it yet: rows would hold a time only.
  bool NoneSelected() const { return titles_.empty() && selection_.Active(); }
  // JSON type of a column, from the type of the variable that first gave it:
  // numbers for numeric types, text for the rest (and for csv, whose title
  // line names no types).
  Kind KindOf(size_t column) const { return kinds_[column]; }

 private:
  const ColumnSelection& selection_;
  std::map<std::string, size_t> index_;
  std::vector<std::string> titles_;
  std::vector<Kind> kinds_;
  std::vector<size_t> of_;
};

// The texts of real numbers written lately, by their bits: a log repeats its
// values, and the shortest text that reads back exactly costs more to find
// than to look up. Integers are written directly.
class NumberTexts {
 public:
  NumberTexts() : entries_(kEntries) {}
  // Writes the Text() of a number to out (room for DlfValue::kNumberTextMax);
  // returns its end.
  char* Put(char* out, const DlfValue& value) {
    return value.kind == DlfValue::Kind::kReal ? PutReal(out, value) : value.PutNumber(out);
  }

 private:
  char* PutReal(char* out, const DlfValue& value);
  static constexpr int kEntryBits = 11;
  static constexpr size_t kEntries = size_t{1} << kEntryBits;
  struct Entry {
    uint64_t bits = 0;
    uint8_t length = 0;  // 0: empty
    bool single = false;
    char text[24];  // the longest shortest text of a double has 24 characters
  };
  std::vector<Entry> entries_;
};

// Time cells in ISO 8601 with the local offset from UTC, or in UTC.
struct TimeForm {
  bool utc = false;
};

// A title row, then a row per dataset; a further title row, with the new
// columns added at the end, when a header brings variables not yet seen.
class CsvOutput : public DatasetOutput {
 public:
  CsvOutput(const ColumnSelection& selection, TimeForm time, OutBuffer& out)
      : columns_(selection), out_(out), times_(time.utc) {}
  void Columns(const DlfSegment& segment) override;
  void Dataset(const DlfDataset& dataset) override;
  int Finish(std::string& error) override;
  void Flush() override { out_.Flush(); }
  bool ShowsNothing() const override { return columns_.NoneSelected(); }

 private:
  void TitleRow();
  ColumnMap columns_;
  OutBuffer& out_;
  size_t titled_ = 0;  // columns in the last title row
  bool anyTitle_ = false;
  IsoTimes times_;
  NumberTexts numbers_;
  std::vector<const DlfValue*> cells_;
};

// {"offset":N,"time":"...","epoch":S.mmm,"values":{"title":value,...}}
class JsonOutput : public DatasetOutput {
 public:
  JsonOutput(const ColumnSelection& selection, TimeForm time, OutBuffer& out)
      : columns_(selection), out_(out), times_(time.utc) {}
  void Columns(const DlfSegment& segment) override;
  void Dataset(const DlfDataset& dataset) override;
  int Finish(std::string&) override { return 0; }
  void Flush() override { out_.Flush(); }
  bool ShowsNothing() const override { return columns_.NoneSelected(); }

 private:
  ColumnMap columns_;
  OutBuffer& out_;
  IsoTimes times_;
  NumberTexts numbers_;
  std::vector<std::string> quotedTitles_;
};

// A JSON string; bytes that are no UTF-8 are written as the code points of the same value.
std::string JsonString(const std::string& text);

}  // namespace kmard
