#include "dump.h"

#include <cstdio>

#include "header_output.h"

namespace kmard {
namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Dump::Dump(const DumpFilter& filter, DatasetOutput* output, bool jsonHeaders)
    : filter_(filter), output_(output), jsonHeaders_(jsonHeaders), holding_(filter.last >= 0) {}

void Dump::Header(const DlfSegment& header) {
  ++headers_;
  if (output_ == nullptr) WriteHeader(file_, header, jsonHeaders_, stdout);
}

void Dump::Columns(const DlfSegment& segment) {
  if (output_ == nullptr) return;
  // A csv file names no job: its charts are grouped by the file's name.
  const std::string job = segment.jobName.empty() ? BaseName(file_) : segment.jobName;
  if (holding_ || job != segment.jobName) {
    auto kept = std::make_shared<DlfSegment>();
    kept->variables = segment.variables;
    kept->jobName = job;
    if (!holding_) {
      output_->Columns(*kept);
    } else {
      segment_ = std::move(kept);
    }
  } else {
    output_->Columns(segment);
  }
  if (stopSelection_ != nullptr) {
    for (const DlfVariable& variable : segment.variables) stopSelection_->Selected(variable);
    unmatched_ = !stopSelection_->Unmatched().empty();
  }
}

bool Dump::InTime(const DlfDataset& dataset) const {
  if (!filter_.since && !filter_.until) return true;
  if (!dataset.hasTime) return false;
  const int64_t ms = dataset.seconds * 1000 + (dataset.milliseconds > 0 ? dataset.milliseconds : 0);
  return (!filter_.since || ms >= filter_.sinceMs) && (!filter_.until || ms < filter_.untilMs);
}

void Dump::Dataset(DlfDataset& dataset) {
  if (output_ == nullptr || Enough()) return;
  if (filter_.first == 0) {
    sawDataset_ = true;  // -n 0: the columns are known, no dataset is shown
    return;
  }
  if (!InTime(dataset)) return;
  if (holding_) {
    if (filter_.last == 0) return;
    if (static_cast<int64_t>(held_.size()) == filter_.last) held_.pop_front();
    held_.emplace_back(segment_, std::move(dataset));
    return;
  }
  // Not counted for -n: a dataset of which nothing would be shown.
  if (output_->ShowsNothing()) return;
  ++passed_;
  output_->Dataset(dataset);
}

void Dump::Problem(const DlfProblem& problem) {
  ++problems_;
  // A torn tail is named as such, so that scripts can count them.
  fprintf(stderr, "dlfdump: %s: offset %llu: %s%s\n", file_.c_str(), static_cast<unsigned long long>(problem.offset),
          problem.text.c_str(), problem.torn ? " (torn tail)" : "");
}

void Dump::CatchUp() {
  if (!holding_) return;
  holding_ = false;
  const DlfSegment* shown = nullptr;
  for (auto& [segment, dataset] : held_) {
    if (segment.get() != shown) {
      output_->Columns(*segment);
      shown = segment.get();
    }
    output_->Dataset(dataset);
  }
  held_.clear();
  // Datasets that follow refer to the current header.
  if (segment_ && segment_.get() != shown) output_->Columns(*segment_);
  segment_.reset();
}

void Dump::Flush() {
  if (output_ != nullptr) output_->Flush();
  fflush(stdout);
}

}  // namespace kmard
