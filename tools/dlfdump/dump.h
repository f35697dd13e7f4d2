// What dlfdump does with what the decoder finds: problems to standard error
// with the file's name, headers (--header) or datasets through the time and
// count filters to the output.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "dataset_output.h"
#include "dlfread/dlf_decoder.h"

namespace kmard {

struct DumpFilter {
  bool since = false;  // only datasets at or after sinceMs
  int64_t sinceMs = 0;
  bool until = false;  // only datasets before untilMs
  int64_t untilMs = 0;
  int64_t first = -1;  // only the first N datasets (-n N)
  int64_t last = -1;   // only the last N datasets (-n -N)
};

class Dump : public DlfSink {
 public:
  // output is null for --header, which prints the headers instead.
  Dump(const DumpFilter& filter, DatasetOutput* output, bool jsonHeaders);

  void SetFile(const std::string& name) { file_ = name; }
  void Header(const DlfSegment& header) override;
  void Columns(const DlfSegment& segment) override;
  void Dataset(DlfDataset& dataset) override;
  void Problem(const DlfProblem& problem) override;

  // Reading stops at the first header after which a pattern of selection still
  // matches no variable (following a file, which has no end to wait for).
  void StopAtUnmatchedColumns(const ColumnSelection* selection) { stopSelection_ = selection; }
  // No more datasets are wanted: -n N reached (-n 0: once the first dataset
  // shows that the header before it is read), or a selection matches nothing.
  bool Enough() const {
    return unmatched_ || (filter_.first >= 0 && passed_ >= filter_.first && (filter_.first > 0 || sawDataset_));
  }
  // The input so far is read: the last N datasets held back go out, and from
  // now on every dataset at once (following a file).
  void CatchUp();
  void Flush();

  uint64_t problems() const { return problems_; }
  uint64_t headers() const { return headers_; }

 private:
  bool InTime(const DlfDataset& dataset) const;

  const DumpFilter filter_;
  DatasetOutput* output_;
  bool jsonHeaders_;
  std::string file_;
  uint64_t problems_ = 0;
  uint64_t headers_ = 0;
  int64_t passed_ = 0;
  bool sawDataset_ = false;
  const ColumnSelection* stopSelection_ = nullptr;
  bool unmatched_ = false;
  bool holding_;  // collecting the last N
  std::shared_ptr<const DlfSegment> segment_;
  std::deque<std::pair<std::shared_ptr<const DlfSegment>, DlfDataset>> held_;
};

}  // namespace kmard
