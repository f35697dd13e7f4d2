// The numbers of a chart: collected per column and reduced as they come.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "plot.h"

namespace kmard {
namespace {

// Seconds since 1970 shifted so that gnuplot, which formats time as UTC, shows local time.
double LocalSeconds(const DlfDataset& dataset) {
  // localtime_r fills tm_gmtoff with the local offset from UTC in seconds at that instant, so a
  // daylight-saving change moves later points by an hour; if the conversion fails, the offset is 0
  // and UTC is shown.
  const time_t t = static_cast<time_t>(dataset.seconds);
  struct tm local;
  const long offset = localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
  // Negative milliseconds add nothing.
  return static_cast<double>(dataset.seconds + offset) +
         (dataset.milliseconds > 0 ? dataset.milliseconds / 1000.0 : 0.0);
}

bool Before(const PlotPoint& a, const PlotPoint& b) { return a.x < b.x; }

}  // namespace

// Floor rather than truncation, so points before the origin get negative slots: with origin 10 and
// width 0.5, x 9.8 gives floor(-0.4) = -1, not 0.
int64_t PointReduction::SlotOf(double x) const { return static_cast<int64_t>(std::floor((x - origin_) / width_)); }

// On equal x, the merged-in point becomes the last. On equal y, the low or high point already kept
// stays.
void PointReduction::Merge(Slot& into, const Slot& from) {
  if (from.first.x < into.first.x) into.first = from.first;
  if (from.last.x >= into.last.x) into.last = from.last;
  if (from.low.y < into.low.y) into.low = from.low;
  if (from.high.y > into.high.y) into.high = from.high;
}

void PointReduction::Add(double x, double y) {
  // The first point fixes the origin for good, so it lies in slot 0. Doubling the width from the
  // same origin keeps every old slot boundary on a new one.
  if (added_++ == 0) origin_ = x;
  const PlotPoint p{x, y};
  const int64_t index = SlotOf(x);
  // Most points fall in the slot of the point before, so no map lookup is needed for them.
  if (last_ != slots_.end() && last_->first == index) {
    Merge(last_->second, Slot{p, p, p, p});  // most points fall in the slot of the one before
    return;
  }
  // A slot visited before, when the data jumps back and forth, is merged into rather than
  // replaced.
  const auto [at, added] = slots_.try_emplace(index, Slot{p, p, p, p});
  if (!added) Merge(at->second, Slot{p, p, p, p});
  last_ = at;
  // A loop rather than one step: scattered slots such as 0, 2, 4, … stay distinct after one
  // halving, so the count can still exceed kSlots.
  while (slots_.size() > kSlots) {
    // Twice as wide: slot i becomes slot floor(i / 2).
    width_ *= 2;
    std::map<int64_t, Slot> wider;
    for (const auto& [index, slot] : slots_) {
      // Division in C++ truncates toward zero, so -1 / 2 would be 0 and merge slot -1 into slot 0.
      // Subtracting one first gives the floor: -1 becomes -1, -2 becomes -1, -3 becomes -2.
      const int64_t half = index >= 0 ? index / 2 : (index - 1) / 2;
      const auto [to, fresh] = wider.try_emplace(half, slot);
      if (!fresh) Merge(to->second, slot);
    }
    slots_.swap(wider);
    // After the swap, last_ points into the map that is about to be destroyed.
    last_ = slots_.end();
  }
}

// Up to four points per slot. Slots come in key order and points within a slot in x order, so the
// result is in x order.
std::vector<PlotPoint> PointReduction::Points() const {
  std::vector<PlotPoint> points;
  points.reserve(slots_.size() * 4);
  for (const auto& [index, slot] : slots_) {
    PlotPoint four[] = {slot.first, slot.low, slot.high, slot.last};
    // stable_sort keeps the order first, low, high, last when x values are equal.
    std::stable_sort(std::begin(four), std::end(four), Before);
    for (const PlotPoint& p : four) {
      // Drops a point equal to the one before, so a slot holding a single sample gives one point,
      // not four.
      if (points.empty() || p.x != points.back().x || p.y != points.back().y) points.push_back(p);
    }
  }
  return points;
}

void GapFinder::Add(double x) {
  // end_ is the largest x seen, so it is correct even when points arrive out of order.
  if (!any_ || x > end_) end_ = x;
  if (any_) {
    const double width = x - last_;
    // A forced gap is stored with its ends in order, even if the clock went back. It is kept apart
    // from the intervals that set the median.
    if (breakNext_) {
      forced_.push_back({std::min(last_, x), std::max(last_, x)});
    } else if (width > 0) {
      const double ms = width * 1000;
      // Bucket b holds intervals of 2^(b-1) up to 2^b ms. For example, 1 s = 1000 ms gives
      // floor(9.97) + 1 = 10.
      size_t bucket = ms < 1 ? 0 : static_cast<size_t>(std::log2(ms)) + 1;
      ++buckets_[std::min<size_t>(bucket, 63)];
      // Used as the heap's "less" comparator, it makes the narrowest kept interval the front. A
      // wider newcomer then replaces that front once kMaxGaps are held.
      auto wider = [](const PlotGap& a, const PlotGap& b) { return a.to - a.from > b.to - b.from; };
      if (widest_.size() < kMaxGaps || width > widest_.front().to - widest_.front().from) {
        if (widest_.size() == kMaxGaps) {
          std::pop_heap(widest_.begin(), widest_.end(), wider);
          widest_.pop_back();
        }
        widest_.push_back({last_, x});
        std::push_heap(widest_.begin(), widest_.end(), wider);
      }
    }
  }
  any_ = true;
  breakNext_ = false;
  last_ = x;
}

std::vector<PlotGap> GapFinder::Gaps() const {
  uint64_t count = 0;
  for (uint64_t n : buckets_) count += n;
  std::vector<PlotGap> gaps = forced_;
  if (count > 0) {
    // The upper edge of the bucket that holds the median interval.
    uint64_t seen = 0;
    size_t median = 0;
    while (median < 63 && (seen += buckets_[median]) * 2 < count) ++median;
    // Bucket 10 gives 1024 ms, so only gaps wider than 10.24 s count.
    const double typical = std::ldexp(1.0, static_cast<int>(median)) / 1000;  // seconds
    for (const PlotGap& gap : widest_) {
      if (gap.to - gap.from > 10 * typical) gaps.push_back(gap);
    }
  }
  std::sort(gaps.begin(), gaps.end(), [](const PlotGap& a, const PlotGap& b) { return a.from < b.from; });
  return gaps;
}

std::vector<size_t> BreaksOf(const std::vector<PlotPoint>& points, const std::vector<PlotGap>& gaps) {
  std::vector<size_t> breaks;
  size_t g = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    while (g < gaps.size() && gaps[g].from < points[i - 1].x) ++g;
    // A gap lies between the two points: it starts at or after the one and ends at or before the other.
    if (g < gaps.size() && gaps[g].to <= points[i].x) breaks.push_back(i);
  }
  return breaks;
}

void PlotOutput::Columns(const DlfSegment& segment) {
  columns_.Map(segment);
  job_ = 0;
  while (job_ < jobs_.size() && jobs_[job_].name != segment.jobName) ++job_;
  if (job_ == jobs_.size()) jobs_.push_back({segment.jobName, {}, {}});
  // A new header: the job was restarted or a further file begins.
  jobs_[job_].byTime.Break();
  jobs_[job_].byNumber.Break();
  for (size_t v = 0; v < segment.variables.size(); ++v) {
    const size_t column = columns_.Of(v);
    if (column == ColumnMap::kHidden) continue;
    // Each (job, column) pair gets one Collected, whose unit comes from the first segment that
    // shows the column.
    std::unique_ptr<Collected>& c = collected_[{job_, column}];
    if (!c) {
      c = std::make_unique<Collected>();
      c->unit = segment.variables[v].unit;
    }
  }
}

void PlotOutput::Dataset(const DlfDataset& dataset) {
  // Every dataset is counted, even those without a plotted value. This keeps the dataset-number
  // axis equal to the dataset's position in the dump.
  ++number_;
  const double time = dataset.hasTime ? LocalSeconds(dataset) : 0;
  bool any = false;
  for (const DlfValue& value : dataset.values) {
    const size_t column = columns_.Of(value.variable);
    if (column == ColumnMap::kHidden || !value.IsNumber() || !std::isfinite(value.Number())) continue;
    Collected& c = *collected_[{job_, column}];
    // A single plotted value without a time stamp switches the whole chart to the dataset-number
    // axis.
    timed_ = timed_ && dataset.hasTime;
    if (dataset.hasTime) c.byTime.Add(time, value.Number());
    c.byNumber.Add(static_cast<double>(number_), value.Number());
    any = true;
  }
  // The gap finders only see datasets that added at least one point, so datasets without numbers
  // create no intervals.
  if (!any || jobs_.empty()) return;
  if (dataset.hasTime) jobs_[job_].byTime.Add(time);
  jobs_[job_].byNumber.Add(static_cast<double>(number_));
}

int PlotOutput::Finish(std::string& error) {
  std::vector<PlotSeries> series;
  std::vector<std::vector<PlotGap>> gaps(jobs_.size());
  // Gaps are computed once per job on the axis the chart uses, then shared by all of that job's
  // series.
  for (size_t j = 0; j < jobs_.size(); ++j) gaps[j] = (timed_ ? jobs_[j].byTime : jobs_[j].byNumber).Gaps();
  // The map is ordered by (job, column), so series come out grouped by job and then by column.
  for (const auto& [key, collected] : collected_) {
    const auto [job, column] = key;
    const PointReduction& points = timed_ ? collected->byTime : collected->byNumber;
    // A column with values only on the other axis is left out.
    if (points.Added() == 0) continue;
    PlotSeries s{columns_.Titles()[column], collected->unit, points.Points(), points.Added(), jobs_[job].name, {}, 0};
    s.breaks = BreaksOf(s.points, gaps[job]);
    s.end = (timed_ ? jobs_[job].byTime : jobs_[job].byNumber).End();
    series.push_back(std::move(s));
  }
  if (series.empty()) {
    error = "no numeric values to plot";
    return -1;
  }
  return RunGnuplot(PlotScript(series, timed_, chartTitle_, type_), outPath_, error);
}

}  // namespace kmard
