// The gnuplot script of a chart: the terminal, the data blocks, the panels.
// Every text from the file (titles, units) goes in as a single-quoted string,
// in which gnuplot substitutes nothing.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

#include "plot.h"

namespace kmard {
namespace {

// A gnuplot single-quoted string: a quote is doubled, line breaks and other
// control characters become spaces.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "''";
    } else {
      quoted += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return quoted + "'";
}

std::string Number(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string Terminal(PlotType type, size_t height) {
  switch (type) {
    case PlotType::kSvg:
      return "set terminal svg size 1000," + std::to_string(height) + " noenhanced font 'sans,10'\n";
    case PlotType::kPdf:
      return "set terminal pdfcairo size 10in," + Number(static_cast<double>(height) / 100) +
             "in noenhanced font 'sans,10'\n";
    case PlotType::kPng:
    default:
      return "set terminal pngcairo size 1000," + std::to_string(height) + " noenhanced font 'sans,10'\n";
  }
}

// One data block per series. Values are held until they change: a value is
// drawn up to the next one, the last one up to its job's last dataset. A blank
// line breaks the line where the data has a gap.
std::string DataBlocks(const std::vector<PlotSeries>& series) {
  std::string blocks;
  for (size_t i = 0; i < series.size(); ++i) {
    blocks += "$s" + std::to_string(i) + " << EOD\n";
    size_t nextBreak = 0;
    const std::vector<PlotPoint>& points = series[i].points;
    for (size_t p = 0; p < points.size(); ++p) {
      if (nextBreak < series[i].breaks.size() && series[i].breaks[nextBreak] == p) {
        blocks += "\n";
        ++nextBreak;
      }
      blocks += Number(points[p].x) + " " + Number(points[p].y) + " 1\n";
    }
    if (points.back().x < series[i].end) blocks += Number(series[i].end) + " " + Number(points.back().y) + " 0\n";
    blocks += "EOD\n";
  }
  return blocks;
}

// A constant value gets a range around it (gnuplot would warn about an empty one).
std::string YRange(const std::vector<PlotSeries>& series, const std::vector<size_t>& of) {
  double low = series[of[0]].points[0].y;
  double high = low;
  for (size_t i : of) {
    for (const PlotPoint& p : series[i].points) {
      low = std::min(low, p.y);
      high = std::max(high, p.y);
    }
  }
  const double margin = std::max(1.0, std::fabs(low) * 0.01);
  return high > low ? std::string("set autoscale y\n")
                    : "set yrange [" + Number(low - margin) + ":" + Number(high + margin) + "]\n";
}

std::string PlotLine(const std::vector<PlotSeries>& series, size_t i, bool titled) {
  // Samples are marked while they can be told apart.
  constexpr uint64_t kMarkedPoints = 1000;
  static const int kColors[] = {1, 2, 3, 4, 6, 7, 8};  // gnuplot's own line colours, without the pale yellow
  const std::string block = "$s" + std::to_string(i);
  const std::string color = " lc " + std::to_string(kColors[i % 7]);
  std::string line =
      block + " using 1:2 with steps lw 2" + color + (titled ? " title " + Quoted(series[i].title) : " notitle");
  if (series[i].added <= kMarkedPoints) {
    // The third column tells the samples from the point that holds the last value.
    line += ", " + block + " using 1:($3 > 0 ? $2 : NaN) with points pt 7 ps 0.5" + color + " notitle";
  }
  return line;
}

// One panel of the chart: series of one job, and its title.
struct Panel {
  std::string job;
  std::vector<size_t> series;
};

// Per job (in order of appearance), one panel when its series share a unit,
// else one per series.
std::vector<Panel> PanelsOf(const std::vector<PlotSeries>& series) {
  std::vector<std::string> jobs;
  for (const PlotSeries& s : series) {
    if (std::find(jobs.begin(), jobs.end(), s.job) == jobs.end()) jobs.push_back(s.job);
  }
  std::vector<Panel> panels;
  for (const std::string& job : jobs) {
    std::set<std::string> units;
    std::vector<size_t> of;
    for (size_t i = 0; i < series.size(); ++i) {
      if (series[i].job != job) continue;
      units.insert(series[i].unit);
      of.push_back(i);
    }
    if (units.size() == 1) {
      panels.push_back({job, of});
    } else {
      for (size_t i : of) panels.push_back({job, {i}});
    }
  }
  return panels;
}

// The axes and the panels.
std::string Panels(const std::vector<PlotSeries>& series, const std::vector<Panel>& panels, bool timed,
                   const std::string& chartTitle, double low, double high) {
  std::string script = "set xrange [" + Number(low) + ":" + Number(high) + "]\n";
  if (timed) {
    // Tics close together need fractions of a second, far apart the date.
    const double span = high - low;
    script += span > 86400 ? "set format x \"%d.%m.%y\\n%H:%M\" timedate\n"
              : span > 60  ? "set format x '%H:%M:%S' timedate\n"
              : span > 2   ? "set format x '%H:%M:%.1S' timedate\n"
                           : "set format x '%H:%M:%.3S' timedate\n";
  }
  const std::string xlabel = timed ? "set xlabel 'time (local)'\n" : "set xlabel 'dataset'\n";
  auto ylabel = [&](const Panel& panel) {
    const PlotSeries& first = series[panel.series[0]];
    return "set ylabel " +
           Quoted(panel.series.size() == 1 ? first.title
                  : first.unit.empty()     ? "value"
                                           : "[" + first.unit + "]") +
           "\n";
  };
  auto plot = [&](const Panel& panel, bool titled) {
    std::string line = YRange(series, panel.series) + "plot ";
    for (size_t k = 0; k < panel.series.size(); ++k)
      line += (k > 0 ? ", " : "") + PlotLine(series, panel.series[k], titled);
    return line + "\n";
  };
  if (panels.size() == 1) {
    script += "set title " + Quoted(chartTitle) + "\n" + xlabel + ylabel(panels[0]);
    return script + plot(panels[0], true);
  }
  const bool severalJobs = panels.front().job != panels.back().job;
  script += "set multiplot layout " + std::to_string(panels.size()) + ",1 title " + Quoted(chartTitle) + "\n";
  for (size_t p = 0; p < panels.size(); ++p) {
    const Panel& panel = panels[p];
    script += (p + 1 == panels.size() ? xlabel : "unset xlabel\n");
    if (severalJobs) script += "set title " + Quoted("job " + panel.job) + "\n";
    script += ylabel(panel);
    script += panel.series.size() > 1 ? "set key top left\n" : "set key off\n";
    script += plot(panel, panel.series.size() > 1);
  }
  return script + "unset multiplot\n";
}

}  // namespace

bool PlotTypeOf(const std::string& path, PlotType& type) {
  auto endsWith = [&](const char* suffix) {
    const std::string s = suffix;
    if (path.size() <= s.size()) return false;
    std::string end = path.substr(path.size() - s.size());
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
    return end == s;
  };
  if (path == "-" || endsWith(".png")) {
    type = PlotType::kPng;
  } else if (endsWith(".svg")) {
    type = PlotType::kSvg;
  } else if (endsWith(".pdf")) {
    type = PlotType::kPdf;
  } else {
    return false;
  }
  return true;
}

std::string PlotScript(const std::vector<PlotSeries>& series, bool timed, const std::string& chartTitle,
                       PlotType type) {
  double low = series[0].points[0].x;
  double high = low;
  for (const PlotSeries& s : series) {
    high = std::max(high, s.end);
    for (const PlotPoint& p : s.points) {
      low = std::min(low, p.x);
      high = std::max(high, p.x);
    }
  }
  if (high <= low) high = low + 1;
  const std::vector<Panel> panels = PanelsOf(series);
  const size_t height = panels.size() == 1 ? 600 : std::max<size_t>(400, 60 + 220 * panels.size());
  // Same left margin in every panel, so that their time axes line up; a right
  // margin that holds half of the last time label, which is centred on the
  // axis's end; some air above and below the lines.
  std::string script = Terminal(type, height) + "set output\nset grid\nset key top left\nset lmargin 12\nset rmargin 6\n" +
                       "set offsets graph 0, graph 0, graph 0.05, graph 0.05\n";
  script += DataBlocks(series);
  return script + Panels(series, panels, timed, chartTitle, low, high);
}

}  // namespace kmard
