// Line charts of the numeric variables over time, drawn by gnuplot. The points
// are reduced while they are read (first, last, lowest and highest value per
// slot of the x axis, far finer than a pixel column), so a chart of millions
// of points costs gnuplot no more than one of thousands.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataset_output.h"
#include "table_output.h"

namespace kmard {

struct PlotPoint {
  double x;
  double y;
};

// The points of one series, reduced to at most kSlots slots of the x axis;
// a slot's width doubles whenever more are needed.
class PointReduction {
 public:
  static constexpr size_t kSlots = 2048;  // 1024 to 2048 slots: about one per pixel column of the chart
  explicit PointReduction(double firstWidth) : width_(firstWidth) {}
  PointReduction(const PointReduction&) = delete;  // last_ points into slots_
  PointReduction& operator=(const PointReduction&) = delete;
  void Add(double x, double y);
  std::vector<PlotPoint> Points() const;  // in x order
  uint64_t Added() const { return added_; }

 private:
  struct Slot {
    PlotPoint first, last, low, high;
  };
  static void Merge(Slot& into, const Slot& from);
  int64_t SlotOf(double x) const;
  std::map<int64_t, Slot> slots_;
  std::map<int64_t, Slot>::iterator last_ = slots_.end();  // the slot of the last point
  double origin_ = 0;
  double width_;
  uint64_t added_ = 0;
};

struct PlotSeries {
  std::string title;  // with unit
  std::string unit;
  std::vector<PlotPoint> points;
  uint64_t added = 0;
  std::string job;             // series of one job share their panels
  std::vector<size_t> breaks;  // the line is broken before these points (gaps in the data)
  double end = 0;              // the last value is held up to here (the job's last dataset)
};

// Where a job's data has a gap: between two datasets at from and to.
struct PlotGap {
  double from;
  double to;
};

// The gaps of one job's datasets as they come: a new header (a restart, a
// further file) always makes one; otherwise two datasets further apart than
// ten times the median interval do. Memory stays bounded: the kMaxGaps
// widest intervals are kept as candidates.
class GapFinder {
 public:
  static constexpr size_t kMaxGaps = 1024;
  void Break() { breakNext_ = true; }  // the next dataset starts anew
  void Add(double x);
  std::vector<PlotGap> Gaps() const;  // sorted by from
  double End() const { return end_; }

 private:
  bool any_ = false;
  bool breakNext_ = false;
  double last_ = 0;
  double end_ = 0;
  std::vector<PlotGap> forced_;
  std::vector<PlotGap> widest_;  // a min-heap by width
  uint64_t buckets_[64] = {};    // intervals by floor(log2(milliseconds)) + 1; bucket 0: below 1 ms
};

// The indexes of points before which a gap lies (points in x order, gaps by from).
std::vector<size_t> BreaksOf(const std::vector<PlotPoint>& points, const std::vector<PlotGap>& gaps);

// The chart's output type, from the name of its file: .png, .svg, .pdf; "-"
// is PNG on standard output. Returns false for any other name.
enum class PlotType { kPng, kSvg, kPdf };
bool PlotTypeOf(const std::string& path, PlotType& type);

// The gnuplot script of the chart, data included; its output goes to gnuplot's
// standard output. Per job, one panel when all its series share a unit, else
// one per series; several jobs' panels are stacked on one time axis.
std::string PlotScript(const std::vector<PlotSeries>& series, bool timed, const std::string& chartTitle, PlotType type);

// Runs gnuplot (a program found on PATH, no shell) on script and stores what
// it draws at outPath, replacing the file only when the drawing succeeded;
// "-" sends it to standard output. Returns 0, or -1 with the reason.
int32_t RunGnuplot(const std::string& script, const std::string& outPath, std::string& error);

// Collects the numeric values of the dumped datasets; draws at the end.
class PlotOutput : public DatasetOutput {
 public:
  PlotOutput(const ColumnSelection& selection, std::string outPath, std::string chartTitle, PlotType type)
      : columns_(selection), outPath_(std::move(outPath)), chartTitle_(std::move(chartTitle)), type_(type) {}
  void Columns(const DlfSegment& segment) override;
  void Dataset(const DlfDataset& dataset) override;
  int Finish(std::string& error) override;
  void SetTitle(std::string chartTitle) { chartTitle_ = std::move(chartTitle); }

 private:
  struct Collected {
    std::string unit;
    PointReduction byTime{0.001};
    PointReduction byNumber{1};
  };
  struct Job {
    std::string name;
    GapFinder byTime;
    GapFinder byNumber;
  };
  ColumnMap columns_;
  std::vector<Job> jobs_;
  size_t job_ = 0;                                                             // of the current segment
  std::map<std::pair<size_t, size_t>, std::unique_ptr<Collected>> collected_;  // per job and column
  std::string outPath_;
  std::string chartTitle_;
  PlotType type_;
  bool timed_ = true;    // every dataset with a number has a time stamp
  uint64_t number_ = 0;  // datasets so far
};

}  // namespace kmard
