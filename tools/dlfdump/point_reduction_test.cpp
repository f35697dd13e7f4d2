// The reduction of a chart's points: whatever the number of points, what gnuplot
// gets stays small, in x order, and keeps every slot's first, last, lowest and
// highest point, so a one-sample spike still shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "plot.h"

namespace kmard {
namespace {

struct ReductionCase {
  std::string name;
  std::vector<PlotPoint> points;  // in the order they are added
  std::vector<PlotPoint> spikes;  // single points that must come out as they went in
};

// A slow triangle wave with a little noise, one point a millisecond (the time
// stamps' resolution) from start on. No libm call: the target's static sin()
// uses an instruction that the emulator's default CPU lacks.
std::vector<PlotPoint> Wave(double start, int count) {
  std::vector<PlotPoint> points;
  points.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    points.push_back({start + i * 0.001, std::abs(i % 20000 - 10000) / 10000.0 + (i % 7) * 0.01});
  }
  return points;
}

// Replaces the points at these positions by spikes far outside the wave.
std::vector<PlotPoint> Spike(std::vector<PlotPoint>& points, const std::vector<std::pair<size_t, double>>& at) {
  std::vector<PlotPoint> spikes;
  for (const auto& [index, y] : at) {
    points[index].y = y;
    spikes.push_back(points[index]);
  }
  return spikes;
}

std::vector<ReductionCase> Cases() {
  std::vector<ReductionCase> cases;
  {
    // 100 s of samples: each slot ends up holding dozens of them.
    ReductionCase c{"dense", Wave(5000, 100000), {}};
    c.spikes = Spike(c.points, {{33337, 40.0}, {50001, -40.0}, {77777, 55.5}});
    cases.push_back(c);
  }
  {
    // Two bursts with an hour between them: nothing may be drawn in between.
    ReductionCase c{"gap", Wave(5000, 50000), {}};
    const std::vector<PlotPoint> later = Wave(8600, 50000);
    c.points.insert(c.points.end(), later.begin(), later.end());
    c.spikes = Spike(c.points, {{25003, 9.0}, {75011, -9.0}});
    cases.push_back(c);
  }
  {
    // Points in no order at all (files named in any order, a clock that jumps
    // both ways): slots are widened with points on both sides of the first one.
    ReductionCase c{"shuffled", Wave(5000, 100000), {}};
    c.spikes = Spike(c.points, {{49999, 30.0}, {50000, -30.0}, {99999, 31.0}});
    std::shuffle(c.points.begin(), c.points.end(), std::mt19937(7));
    cases.push_back(c);
  }
  {
    // Far fewer points than slots: every one comes out.
    ReductionCase c{"sparse", {}, {}};
    for (int i = 0; i < 10; ++i) c.points.push_back({100.0 + i, static_cast<double>(i % 3)});
    c.spikes = c.points;
    cases.push_back(c);
  }
  return cases;
}

bool Same(const PlotPoint& a, const PlotPoint& b) { return a.x == b.x && a.y == b.y; }

TEST(PointReduction, KeepsTheEnvelopeOfManyPointsInFewInOrder) {
  for (const ReductionCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    PointReduction reduction(0.001);
    std::map<double, double> added;
    for (const PlotPoint& p : c.points) {
      reduction.Add(p.x, p.y);
      added[p.x] = p.y;
    }
    EXPECT_EQ(c.points.size(), reduction.Added());
    const std::vector<PlotPoint> out = reduction.Points();
    ASSERT_FALSE(out.empty());

    // At most first, last, lowest and highest of each of 2048 slots, about one
    // per pixel column of the chart.
    EXPECT_LE(out.size(), 4u * 2048u);

    // Only points that were added, in x order.
    for (size_t i = 0; i < out.size(); ++i) {
      const auto at = added.find(out[i].x);
      ASSERT_NE(added.end(), at) << "x " << out[i].x << " was never added";
      EXPECT_EQ(at->second, out[i].y) << "x " << out[i].x;
      if (i > 0) {
        ASSERT_LT(out[i - 1].x, out[i].x) << "point " << i;
      }
    }

    // The ends of the line and every spike survive.
    EXPECT_TRUE(Same({added.begin()->first, added.begin()->second}, out.front()));
    EXPECT_TRUE(Same({added.rbegin()->first, added.rbegin()->second}, out.back()));
    for (const PlotPoint& spike : c.spikes) {
      EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const PlotPoint& p) { return Same(p, spike); }))
          << "lost the point (" << spike.x << ", " << spike.y << ")";
    }
  }
}

}  // namespace
}  // namespace kmard
