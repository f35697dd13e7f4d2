// The numbers of a chart: collected per column and reduced as they come.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "plot.h"

namespace kmard {
namespace {

// Seconds since 1970 shifted so that gnuplot, which formats time as UTC, shows local time.
double LocalSeconds(const DlfDataset& dataset) {
  const time_t t = static_cast<time_t>(dataset.seconds);
  struct tm local;
  const long offset = localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
  return static_cast<double>(dataset.seconds + offset) +
         (dataset.milliseconds > 0 ? dataset.milliseconds / 1000.0 : 0.0);
}

bool Before(const PlotPoint& a, const PlotPoint& b) { return a.x < b.x; }

}  // namespace

int64_t PointReduction::SlotOf(double x) const { return static_cast<int64_t>(std::floor((x - origin_) / width_)); }

void PointReduction::Merge(Slot& into, const Slot& from) {
  if (from.first.x < into.first.x) into.first = from.first;
  if (from.last.x >= into.last.x) into.last = from.last;
  if (from.low.y < into.low.y) into.low = from.low;
  if (from.high.y > into.high.y) into.high = from.high;
}

void PointReduction::Add(double x, double y) {
  if (added_++ == 0) origin_ = x;
  const PlotPoint p{x, y};
  const int64_t index = SlotOf(x);
  if (last_ != slots_.end() && last_->first == index) {
    Merge(last_->second, Slot{p, p, p, p});  // most points fall in the slot of the one before
    return;
  }
  const auto [at, added] = slots_.try_emplace(index, Slot{p, p, p, p});
  if (!added) Merge(at->second, Slot{p, p, p, p});
  last_ = at;
  while (slots_.size() > kSlots) {
    // Twice as wide: slot i becomes slot floor(i / 2).
    width_ *= 2;
    std::map<int64_t, Slot> wider;
    for (const auto& [index, slot] : slots_) {
      const int64_t half = index >= 0 ? index / 2 : (index - 1) / 2;
      const auto [to, fresh] = wider.try_emplace(half, slot);
      if (!fresh) Merge(to->second, slot);
    }
    slots_.swap(wider);
    last_ = slots_.end();
  }
}

std::vector<PlotPoint> PointReduction::Points() const {
  std::vector<PlotPoint> points;
  points.reserve(slots_.size() * 4);
  for (const auto& [index, slot] : slots_) {
    PlotPoint four[] = {slot.first, slot.low, slot.high, slot.last};
    std::stable_sort(std::begin(four), std::end(four), Before);
    for (const PlotPoint& p : four) {
      if (points.empty() || p.x != points.back().x || p.y != points.back().y) points.push_back(p);
    }
  }
  return points;
}

void PlotOutput::Columns(const DlfSegment& segment) {
  columns_.Map(segment);
  for (size_t v = 0; v < segment.variables.size(); ++v) {
    const size_t column = columns_.Of(v);
    if (column == ColumnMap::kHidden) continue;
    if (collected_.size() <= column) collected_.resize(column + 1);
    if (!collected_[column]) {
      collected_[column] = std::make_unique<Collected>();
      collected_[column]->unit = segment.variables[v].unit;
    }
  }
}

void PlotOutput::Dataset(const DlfDataset& dataset) {
  ++number_;
  const double time = dataset.hasTime ? LocalSeconds(dataset) : 0;
  for (const DlfValue& value : dataset.values) {
    const size_t column = columns_.Of(value.variable);
    if (column == ColumnMap::kHidden || !value.IsNumber() || !std::isfinite(value.Number())) continue;
    Collected& c = *collected_[column];
    timed_ = timed_ && dataset.hasTime;
    if (dataset.hasTime) c.byTime.Add(time, value.Number());
    c.byNumber.Add(static_cast<double>(number_), value.Number());
  }
}

int PlotOutput::Finish(std::string& error) {
  std::vector<PlotSeries> series;
  for (size_t column = 0; column < collected_.size(); ++column) {
    if (!collected_[column]) continue;
    const PointReduction& points = timed_ ? collected_[column]->byTime : collected_[column]->byNumber;
    if (points.Added() == 0) continue;
    series.push_back({columns_.Titles()[column], collected_[column]->unit, points.Points(), points.Added()});
  }
  if (series.empty()) {
    error = "no numeric values to plot";
    return -1;
  }
  return RunGnuplot(PlotScript(series, timed_, chartTitle_, type_), outPath_, error);
}

}  // namespace kmard
