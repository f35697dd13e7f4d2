// Decoding a DLF file piece by piece as its bytes arrive: each header, dataset
// and problem is handed on as soon as it is whole, so memory is bounded by the
// largest header or record, not by the file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dlfread/dlf_content.h"

namespace kmard {

// Receives what a DlfDecoder finds, in file order.
class DlfSink {
 public:
  virtual ~DlfSink() = default;
  // A header as the file holds it (its datasets are not in it).
  virtual void Header(const DlfSegment& header) { (void)header; }
  // The variables that the values of the following datasets refer to: those
  // of the last header, or for a header whose columns could not be attributed
  // one nameless "column N" each. Comes once per header, before its datasets.
  virtual void Columns(const DlfSegment& segment) = 0;
  virtual void Dataset(DlfDataset& dataset) = 0;
  virtual void Problem(const DlfProblem& problem) = 0;
  // A header, a dataset, or a binary record whose whole length the file holds
  // and whose every value is attributed, ends at the file offset end. What a
  // cut left after the last of them is what the recovery of a file judges.
  virtual void PieceEnd(uint64_t end) { (void)end; }
};

// Whether text, the bytes after a dataset's CR LF, can be one whole dataset
// of the ASCII segment, read by its variables' types and lengths. Text values
// may hold ";", CR and LF: kMayBeWhole where they leave it open.
enum class DlfRowVerdict { kWhole, kMayBeWhole, kNotWhole };
DlfRowVerdict JudgeAsciiDataset(const DlfSegment& segment, std::string_view text);

class DlfDecoder {
 public:
  explicit DlfDecoder(DlfSink& sink);
  ~DlfDecoder();
  DlfDecoder(const DlfDecoder&) = delete;
  DlfDecoder& operator=(const DlfDecoder&) = delete;

  // A csv title line names no types. The job that writes a file knows them:
  // a title line that reads exactly title gets these variables' types and
  // sizes (in column order), so that its datasets are read by them.
  void KnowCsvTitle(std::string title, std::vector<DlfVariable> variables);
  // Appends bytes of the file and decodes every piece that is now whole.
  void Feed(std::string_view bytes);
  // While following a growing file: decodes a last ASCII dataset that is
  // whole by itself (the next dataset's line end, which otherwise closes it,
  // has not come yet). A piece that is not whole is left for more bytes.
  void DecodeWholeTail();
  // The file ends here: decodes the rest and reports a torn tail.
  void Finish();
  // Bytes fed so far.
  uint64_t Fed() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kmard
