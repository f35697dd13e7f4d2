// What the parts of the DLF reader share: the window of bytes being decoded,
// problem reports, and the header, ASCII and binary parts.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dlfread/dlf_decoder.h"
#include "logformat/dlf_format.h"

namespace kmard::dlfscan {

using dlf::kDataStart;
using dlf::kHeaderStart;
using dlf::kLineEnd;
constexpr size_t kNone = std::string_view::npos;

// The bytes not yet decoded; positions are relative to the window, reports
// carry offsets in the file.
struct Scan {
  std::string_view bytes;
  uint64_t base;  // file offset of bytes[0]
  DlfSink& sink;

  bool StartsWith(size_t pos, std::string_view text) const {
    return pos <= bytes.size() && bytes.substr(pos, text.size()) == text;
  }
  // The window ends inside what could be text (a header start, say).
  bool EndsInside(size_t pos, std::string_view text) const {
    const std::string_view rest = bytes.substr(pos);
    return rest.size() < text.size() && text.substr(0, rest.size()) == rest;
  }
  void Report(uint64_t offset, std::string text) { sink.Problem({offset, std::move(text), false}); }
  void ReportTorn(uint64_t offset, std::string text) { sink.Problem({offset, std::move(text), true}); }
};

// Reads the whole header block at the start of block (leading CR LF to the
// "DATASTART" line) into segment; offset is where it starts in the file.
// Returns false when the block is not whole (reported as a torn tail).
bool ReadHeaderBlock(Scan& scan, std::string_view block, uint64_t offset, DlfSegment& segment);

// Reads a csv column title line ("Timestamp;" then "<datapool> > <list> >
// <variable> [<unit>];" per variable) from the start of text. Returns its
// length, or 0 when text does not start with one.
size_t ReadTitleLine(std::string_view text, DlfSegment& segment);

// The datasets of one ASCII segment (Std, QV7, csv), one line at a time.
class AsciiDatasets {
 public:
  virtual ~AsciiDatasets() = default;
  // The line of a dataset after its CR LF at offset; last: the file ends
  // without a line end after it. With wholeOnly, a line that is not a whole
  // dataset is neither decoded nor reported, and false is returned.
  virtual bool Line(Scan& scan, uint64_t offset, std::string_view text, bool last, bool wholeOnly) = 0;
  // The segment ends: decodes what was held back.
  virtual void End(Scan& scan) = 0;
  // For csv: where a title line in text starts (0: the whole line is one; else
  // glued to the end of a dataset by earlier versions), or kNone.
  virtual size_t GluedTitleAt(std::string_view text) const = 0;
};
// Announces the columns to sink as soon as it knows them.
std::unique_ptr<AsciiDatasets> MakeAsciiDatasets(const DlfSegment& segment, DlfSink& sink);

// The records of one binary segment (Z2E, QV9).
class BinaryRecords {
 public:
  explicit BinaryRecords(const DlfSegment& segment);
  ~BinaryRecords();
  // Decodes what starts at pos: a record, a torn tail, or bytes that are no
  // record. Returns the bytes used, or 0 when more bytes are needed to tell
  // (never when final). The window does not start with a header block.
  size_t Step(Scan& scan, size_t pos, bool final);

 private:
  struct Tables;
  std::unique_ptr<Tables> tables_;
  const DlfSegment& segment_;
  size_t resyncFrom_ = 0;  // how far a search for the next record got
};

// The job order of the variables of a header with several datapools: its
// header lists them grouped by datapool, its columns follow the job order.
// Learns from the value fields of whole datasets which variables each column
// can hold; Infer returns 1 with order (the variable of each column), 0 when
// no order fits, 2 when several do (or too many to tell).
class ColumnOrder {
 public:
  explicit ColumnOrder(const std::vector<DlfVariable>& variables);
  void AddRow(const std::vector<std::string_view>& fields);
  int Infer(std::vector<size_t>& order) const;

 private:
  struct Column {
    uint32_t fails = 0;  // per check of Fits: a value failed it
    size_t longest = 0;
  };
  bool Fits(size_t column, size_t variable) const;
  const std::vector<DlfVariable>& variables_;
  std::vector<Column> columns_;
};

// Whether the ASCII writers could have printed text for variable.
bool FitsType(std::string_view text, const DlfVariable& variable);

}  // namespace kmard::dlfscan
