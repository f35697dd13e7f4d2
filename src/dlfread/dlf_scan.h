// What the parts of the DLF reader share: the bytes, the content being built,
// problem reports, and the entry points of the header, ASCII and binary parts.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dlfread/dlf_content.h"

namespace kmard::dlfscan {

constexpr std::string_view kLineEnd = "\r\n";
// Every header block starts on a line of its own (the file is appended to).
constexpr std::string_view kHeaderStart = "\r\nLOGFILE_HEADER\r\n";
constexpr size_t kNone = std::string_view::npos;

struct Scan {
  std::string_view bytes;
  DlfContent& content;

  bool StartsWith(size_t pos, std::string_view text) const {
    return pos <= bytes.size() && bytes.substr(pos, text.size()) == text;
  }
  // Position of the next CR LF at or after pos, or the end of the bytes.
  size_t LineEnd(size_t pos) const {
    const size_t end = bytes.find(kLineEnd, pos);
    return end == kNone ? bytes.size() : end;
  }
  void Report(size_t offset, std::string text) { content.problems.push_back({offset, std::move(text)}); }
  void ReportTorn(size_t offset, std::string text) {
    content.torn = true;
    content.tornOffset = offset;
    Report(offset, std::move(text));
  }
};

// Where the datasets of a segment end.
struct SegmentEnd {
  size_t pos;          // the next header starts here, or the end of the bytes
  bool titleLine;      // the next header is a csv title line (else a block or nothing)
};

// Reads the header block whose leading CR LF is at pos into segment. Returns
// the position after its "DATASTART" line, or kNone when the bytes end inside
// it (reported as a torn tail).
size_t ReadHeaderBlock(Scan& scan, size_t pos, DlfSegment& segment);

// Reads a csv column title line ("Timestamp;" then "<datapool> > <list> >
// <variable> [<unit>];" per variable) from the start of text. Returns its
// length, or 0 when text does not start with one.
size_t ReadTitleLine(std::string_view text, DlfSegment& segment);

// Decode the datasets of segment from pos on, up to the next header.
SegmentEnd ReadAsciiDatasets(Scan& scan, size_t pos, DlfSegment& segment);
SegmentEnd ReadBinaryRecords(Scan& scan, size_t pos, DlfSegment& segment);

// The job order of the variables of a header with several datapools, from the
// column fields of the whole QV7 datasets: the one interleaving of the header's
// datapool groups that every column's values fit. Returns 1 with order (the
// variable of each column), 0 when no order fits, 2 when several do.
int InferColumnOrder(const std::vector<DlfVariable>& variables, const std::vector<std::vector<std::string_view>>& rows,
                     std::vector<size_t>& order);


}  // namespace kmard::dlfscan
