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
// drawn up to the next one, the last one up to the end of the chart.
std::string DataBlocks(const std::vector<PlotSeries>& series, double high) {
  std::string blocks;
  for (size_t i = 0; i < series.size(); ++i) {
    blocks += "$s" + std::to_string(i) + " << EOD\n";
    for (const PlotPoint& p : series[i].points) blocks += Number(p.x) + " " + Number(p.y) + "\n";
    if (series[i].points.back().x < high) blocks += Number(high) + " " + Number(series[i].points.back().y) + "\n";
    blocks += "EOD\n";
  }
  return blocks;
}

// A constant value gets a range around it (gnuplot would warn about an empty one).
std::string YRange(const std::vector<PlotSeries>& series, size_t first, size_t last) {
  double low = series[first].points[0].y;
  double high = low;
  for (size_t i = first; i <= last; ++i) {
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
    line += ", " + block + " every ::0::" + std::to_string(series[i].points.size() - 1) +
            " using 1:2 with points pt 7 ps 0.5" + color + " notitle";
  }
  return line;
}

// The axes and the panels.
std::string Panels(const std::vector<PlotSeries>& series, bool timed, const std::string& chartTitle, double low,
                   double high, bool onePanel, const std::string& unit) {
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
  if (onePanel) {
    script += "set title " + Quoted(chartTitle) + "\n" + xlabel;
    script += "set ylabel " +
              Quoted(series.size() == 1 ? series[0].title
                     : unit.empty()     ? "value"
                                        : "[" + unit + "]") +
              "\n";
    script += YRange(series, 0, series.size() - 1) + "plot ";
    for (size_t i = 0; i < series.size(); ++i) script += (i > 0 ? ", " : "") + PlotLine(series, i, true);
    return script + "\n";
  }
  script += "set multiplot layout " + std::to_string(series.size()) + ",1 title " + Quoted(chartTitle) + "\n";
  script += "set key off\n";
  for (size_t i = 0; i < series.size(); ++i) {
    script += (i + 1 == series.size() ? xlabel : "unset xlabel\n");
    script += "set ylabel " + Quoted(series[i].title) + "\n" + YRange(series, i, i);
    script += "plot " + PlotLine(series, i, false) + "\n";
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
  std::set<std::string> units;
  for (const PlotSeries& s : series) {
    units.insert(s.unit);
    for (const PlotPoint& p : s.points) {
      low = std::min(low, p.x);
      high = std::max(high, p.x);
    }
  }
  if (high <= low) high = low + 1;
  const bool onePanel = units.size() == 1;
  const size_t height = onePanel ? 600 : std::max<size_t>(400, 60 + 220 * series.size());
  // Same left margin in every panel, so that their time axes line up; some air above and below the lines.
  std::string script = Terminal(type, height) + "set output\nset grid\nset key top left\nset lmargin 12\n" +
                       "set offsets graph 0, graph 0, graph 0.05, graph 0.05\n";
  script += DataBlocks(series, high);
  return script + Panels(series, timed, chartTitle, low, high, onePanel, *units.begin());
}

}  // namespace kmard
