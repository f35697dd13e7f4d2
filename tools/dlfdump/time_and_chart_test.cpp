// What dlfdump reads from --since/--until, and how its chart lays out several
// jobs and breaks lines at gaps in the data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "plot.h"
#include "time_text.h"

namespace kmard {
namespace {

// Central European time, +01:00 in December, without the zone files.
class UserTime : public ::testing::Test {
 protected:
  // Saves TZ before overriding it, including whether it was set at all, so that TearDown can
  // restore an unset TZ as unset rather than as an empty string.
  void SetUp() override {
    const char* zone = getenv("TZ");
    saved_ = zone != nullptr ? zone : "";
    hadZone_ = zone != nullptr;
    // POSIX rule string: CET is one hour east of UTC (POSIX reverses the sign), and CEST runs from
    // the last Sunday of March to the last Sunday of October at 03:00. tzset() makes localtime_r
    // and mktime pick it up at once.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  // Restores the caller's zone so that later tests do not run in CET.
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_;
  bool hadZone_ = false;
};

// 2026-12-13T13:05:40.250+01:00
constexpr int64_t kNow = 1797163540250;
constexpr int64_t kMidnight = 1797116400000;  // 2026-12-13T00:00:00+01:00

// Every case is parsed against the fixed kNow, so the relative forms have stable answers. For
// example, "2026-12-13T12:05:40Z" is 12:05:40 UTC, which is 13:05:40 at +01:00. "-30" has no unit
// and counts as seconds, giving kNow - 30000.
TEST_F(UserTime, ReadsAbsoluteRelativeAndPartialTimes) {
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"now", kNow},
      {"today", kMidnight},
      {"yesterday", kMidnight - 86400000},
      {"tomorrow", kMidnight + 86400000},
      {"13:05", kMidnight + (13 * 3600 + 5 * 60) * 1000},
      {"13:05:40", kMidnight + (13 * 3600 + 5 * 60 + 40) * 1000},
      {"13:05:40.5", kMidnight + (13 * 3600 + 5 * 60 + 40) * 1000 + 500},
      {"-5min", kNow - 300000},
      {"+1h 30min", kNow + 5400000},
      {"-1h30m", kNow - 5400000},
      {"2 days ago", kNow - 2 * 86400000},
      {"1.5h ago", kNow - 5400000},
      {"-30", kNow - 30000},
      {"-250ms", kNow - 250},
      {"-1w", kNow - 7 * 86400000},
      {"2026-12-13 13:05", kMidnight + (13 * 3600 + 5 * 60) * 1000},
      {"2026-12-13", kMidnight},
      {"2026-12-13T12:05:40Z", kMidnight + (13 * 3600 + 5 * 60 + 40) * 1000},
      {"13.12.26 13:05:40", kMidnight + (13 * 3600 + 5 * 60 + 40) * 1000},
      {"13.12.26 13:05:40:250", kNow},
      {"@1797163540.25", kNow},
  };
  for (const Case& c : cases) {
    int64_t ms = 0;
    EXPECT_TRUE(ParseUserTime(c.text, kNow, ms)) << c.text;
    EXPECT_EQ(c.expected, ms) << c.text;
  }
  // Texts to reject. "5min" has no sign, "-5min ago" has both a sign and " ago", and "+-5min" is
  // rejected because negative numbers are refused. "25:00" is past hour 23, "13:5" and "13:05:4"
  // lack digits, and "13:05:40." ends at its dot. "-1e300y" overflows the span limit, and "@1e300"
  // and "@nan" fail the magnitude test.
  for (const char* wrong : {"", "soon", "-5 parsecs", "5min", "+-5min", "-5min ago", "25:00", "13:5", "13:05:4",
                            "13:05:40.", "-", "ago", "2026-13-01", "@", "-1e300y", "@1e300", "@nan"}) {
    int64_t ms = 0;
    EXPECT_FALSE(ParseUserTime(wrong, kNow, ms)) << wrong;
  }
}

// Builds a one-job series with the title form "job value [unit]". points must not be empty,
// because end is taken from the last point's x.
PlotSeries Series(const std::string& job, const std::string& unit, std::vector<PlotPoint> points) {
  PlotSeries s;
  s.title = job + " value [" + unit + "]";
  s.unit = unit;
  s.points = std::move(points);
  s.added = s.points.size();
  s.job = job;
  s.end = s.points.back().x;
  return s;
}

// Counts overlapping matches as well, since each search restarts one character after the last hit.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Per job one panel when its series share a unit, else one per series; the
// panels of several jobs are titled with the job.
TEST(Chart, LaysOutOnePanelSetPerJob) {
  const std::vector<PlotPoint> line = {{1, 1}, {2, 2}, {3, 1}};
  struct Case {
    const char* name;
    std::vector<PlotSeries> series;
    size_t panels;  // 1: no multiplot
    std::vector<std::string> titles;
  } cases[] = {
      {"one job, one unit", {Series("a", "rpm", line), Series("a", "rpm", line)}, 1, {}},
      {"one job, two units", {Series("a", "rpm", line), Series("a", "C", line)}, 2, {}},
      {"two jobs, one unit each", {Series("a", "rpm", line), Series("b", "rpm", line)}, 2, {"job a", "job b"}},
      {"two jobs, two units in one",
       {Series("a", "rpm", line), Series("a", "C", line), Series("b", "rpm", line)},
       3,
       {"job a", "job b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each panel gets one "plot" command, so the count of "\nplot " equals the panel count. Only
    // the multiplot cases declare the layout as "N,1", one column of N rows.
    const std::string script = PlotScript(c.series, true, "chart", PlotType::kPng);
    if (c.panels == 1) {
      EXPECT_EQ(0u, Count(script, "multiplot")) << script;
    } else {
      EXPECT_EQ(1u, Count(script, "set multiplot layout " + std::to_string(c.panels) + ",1")) << script;
    }
    EXPECT_EQ(c.panels, Count(script, "\nplot ")) << script;
    for (const std::string& title : c.titles) EXPECT_NE(std::string::npos, script.find("set title '" + title + "'"));
    if (c.titles.empty()) {
      EXPECT_EQ(std::string::npos, script.find("set title 'job ")) << script;
    }
  }
}

// A header always breaks a job's line; otherwise an interval wider than ten
// times the median one does.
TEST(Chart, FindsGapsAndBreaksLinesThere) {
  struct Case {
    const char* name;
    std::vector<double> times;  // of the datasets; NaN: a header comes first
    std::vector<PlotGap> gaps;
  } cases[] = {
      {"regular", {0, 1, 2, 3, 4, 5}, {}},
      {"one pause", {0, 1, 2, 3, 60, 61, 62}, {{3, 60}}},
      {"jitter is no gap", {0, 1, 2.5, 3, 4.9, 5, 6}, {}},
      {"restart", {0, 1, 2, NAN, 3, 4}, {{2, 3}}},
      {"restart and pause", {0, 0.1, 0.2, 0.3, NAN, 0.4, 0.5, 30, 30.1}, {{0.3, 0.4}, {0.5, 30}}},
  };
  // A NaN in times stands for a header: it calls Break() and adds no point. Every other time
  // becomes a point with equal x and y.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GapFinder finder;
    std::vector<PlotPoint> points;
    for (double t : c.times) {
      if (std::isnan(t)) {
        finder.Break();
        continue;
      }
      finder.Add(t);
      points.push_back({t, t});
    }
    const std::vector<PlotGap> gaps = finder.Gaps();
    ASSERT_EQ(c.gaps.size(), gaps.size());
    // The expected break indices are the points whose x equals a gap's end. In "one pause", the 57
    // s interval between 3 and 60 exceeds ten times the median of 1 s, so the point at index 4 (x
    // = 60) starts a new line.
    std::vector<size_t> expectedBreaks;
    for (size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_EQ(c.gaps[i].from, gaps[i].from);
      EXPECT_EQ(c.gaps[i].to, gaps[i].to);
      for (size_t p = 0; p < points.size(); ++p) {
        if (points[p].x == c.gaps[i].to) expectedBreaks.push_back(p);
      }
    }
    EXPECT_EQ(expectedBreaks, BreaksOf(points, gaps));
  }

  // The script: a blank line in the data where the line breaks.
  PlotSeries s = Series("a", "rpm", {{1, 5}, {2, 6}, {50, 7}, {51, 8}});
  // Breaking before point index 2 (x = 50) should put an empty line between the rows for x = 2 and
  // x = 50 in the inline data.
  s.breaks = {2};
  const std::string script = PlotScript({s}, true, "chart", PlotType::kPng);
  EXPECT_NE(std::string::npos, script.find("2 6 1\n\n50 7 1\n")) << script;
}

}  // namespace
}  // namespace kmard
