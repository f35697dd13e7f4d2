#include "plot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "table_output.h"

namespace kmard {
namespace {

struct Series {
  std::string title;  // with unit
  std::string unit;
  std::vector<std::pair<double, double>> points;
};

// A gnuplot single-quoted string: no substitution happens inside one; a quote
// is doubled, line breaks and other control characters become spaces.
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

// Seconds since 1970 shifted so that gnuplot, which formats time as UTC, shows local time.
double LocalSeconds(const DlfDataset& dataset) {
  const time_t t = static_cast<time_t>(dataset.seconds);
  struct tm local;
  const long offset = localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
  return static_cast<double>(dataset.seconds + offset) +
         (dataset.milliseconds > 0 ? dataset.milliseconds / 1000.0 : 0.0);
}

}  // namespace

bool PlotScript(const DlfContent& content, const std::string& chartTitle, std::string& script, std::string& error) {
  const Columns columns = ColumnsOf(content);
  std::vector<Series> series(columns.titles.size());
  for (size_t s = 0; s < content.segments.size(); ++s) {
    for (size_t v = 0; v < content.segments[s].variables.size(); ++v) {
      Series& target = series[columns.ofSegment[s][v]];
      target.title = columns.titles[columns.ofSegment[s][v]];
      target.unit = content.segments[s].variables[v].unit;
    }
  }
  // Time on the x axis when every dataset with a number has a time stamp, else the dataset's number.
  bool timed = true;
  for (const DlfSegment& segment : content.segments) {
    for (const DlfDataset& dataset : segment.datasets) {
      for (const DlfValue& value : dataset.values) timed = timed && (!value.IsNumber() || dataset.hasTime);
    }
  }
  size_t ordinal = 0;
  for (size_t s = 0; s < content.segments.size(); ++s) {
    for (const DlfDataset& dataset : content.segments[s].datasets) {
      ++ordinal;
      const double x = timed ? LocalSeconds(dataset) : static_cast<double>(ordinal);
      for (const DlfValue& value : dataset.values) {
        if (value.IsNumber() && std::isfinite(value.Number())) {
          series[columns.ofSegment[s][value.variable]].points.emplace_back(x, value.Number());
        }
      }
    }
  }
  series.erase(std::remove_if(series.begin(), series.end(), [](const Series& s) { return s.points.empty(); }),
               series.end());
  if (series.empty()) {
    error = "no numeric values to plot";
    return false;
  }
  double low = series[0].points[0].first;
  double high = low;
  std::set<std::string> units;
  for (const Series& s : series) {
    units.insert(s.unit);
    for (const auto& p : s.points) {
      low = std::min(low, p.first);
      high = std::max(high, p.first);
    }
  }
  if (high <= low) high = low + 1;
  const bool onePanel = units.size() == 1;
  const size_t panels = onePanel ? 1 : series.size();
  const size_t height = onePanel ? 600 : std::max<size_t>(400, 60 + 220 * panels);

  script = "set terminal pngcairo size 1000," + std::to_string(height) + " noenhanced font 'sans,10'\n";
  // Same left margin in every panel, so that their time axes line up; some air above and below the lines.
  script += "set output\nset grid\nset key top left\nset lmargin 12\n";
  script += "set offsets graph 0, graph 0, graph 0.05, graph 0.05\n";
  // Values are held until they change: a value is drawn up to the next one,
  // the last one up to the end of the chart.
  for (size_t i = 0; i < series.size(); ++i) {
    script += "$s" + std::to_string(i) + " << EOD\n";
    for (const auto& p : series[i].points) script += Number(p.first) + " " + Number(p.second) + "\n";
    if (series[i].points.back().first < high) script += Number(high) + " " + Number(series[i].points.back().second) + "\n";
    script += "EOD\n";
  }
  script += "set xrange [" + Number(low) + ":" + Number(high) + "]\n";
  if (timed) {
    // Tics close together need fractions of a second, far apart the date.
    const double span = high - low;
    script += span > 86400 ? "set format x \"%d.%m.%y\\n%H:%M\" timedate\n"
              : span > 60  ? "set format x '%H:%M:%S' timedate\n"
              : span > 2   ? "set format x '%H:%M:%.1S' timedate\n"
                           : "set format x '%H:%M:%.3S' timedate\n";
  }
  const std::string xlabel = timed ? "set xlabel 'time (local)'\n" : "set xlabel 'dataset'\n";
  // Samples are marked while they can be told apart.
  constexpr size_t kMarkedPoints = 1000;
  auto plotLine = [&](size_t i, bool titled) {
    const std::string block = "$s" + std::to_string(i);
    static const int kColors[] = {1, 2, 3, 4, 6, 7, 8};  // gnuplot's own line colours, without the pale yellow
    const std::string color = " lc " + std::to_string(kColors[i % 7]);
    std::string line = block + " using 1:2 with steps lw 2" + color +
                       (titled ? " title " + Quoted(series[i].title) : " notitle");
    if (series[i].points.size() <= kMarkedPoints) {
      line += ", " + block + " every ::0::" + std::to_string(series[i].points.size() - 1) +
              " using 1:2 with points pt 7 ps 0.5" + color + " notitle";
    }
    return line;
  };
  // A constant value gets a range around it (gnuplot would warn about an empty one).
  auto yRange = [&](size_t first, size_t last) {
    double low = series[first].points[0].second;
    double high = low;
    for (size_t i = first; i <= last; ++i) {
      for (const auto& p : series[i].points) {
        low = std::min(low, p.second);
        high = std::max(high, p.second);
      }
    }
    const double margin = std::max(1.0, std::fabs(low) * 0.01);
    return high > low ? std::string("set autoscale y\n")
                      : "set yrange [" + Number(low - margin) + ":" + Number(high + margin) + "]\n";
  };
  if (onePanel) {
    script += "set title " + Quoted(chartTitle) + "\n" + xlabel;
    const std::string unit = *units.begin();
    script += "set ylabel " + Quoted(series.size() == 1 ? series[0].title : unit.empty() ? "value" : "[" + unit + "]") + "\n";
    script += yRange(0, series.size() - 1) + "plot ";
    for (size_t i = 0; i < series.size(); ++i) script += (i > 0 ? ", " : "") + plotLine(i, true);
    script += "\n";
  } else {
    script += "set multiplot layout " + std::to_string(panels) + ",1 title " + Quoted(chartTitle) + "\n";
    script += "set key off\n";
    for (size_t i = 0; i < series.size(); ++i) {
      script += (i + 1 == series.size() ? xlabel : "unset xlabel\n");
      script += "set ylabel " + Quoted(series[i].title) + "\n" + yRange(i, i);
      script += "plot " + plotLine(i, false) + "\n";
    }
    script += "unset multiplot\n";
  }
  return true;
}

int32_t RunGnuplot(const std::string& script, const char* outPath, std::string& error) {
  std::string temporary = std::string(outPath) + ".XXXXXX";
  const int out = mkostemp(&temporary[0], O_CLOEXEC);
  if (out < 0) {
    error = std::string("cannot create ") + temporary + ": " + strerror(errno);
    return -1;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(out, 0666 & ~mask);
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + strerror(errno);
    close(out);
    unlink(temporary.c_str());
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The script comes on standard input, the image leaves on standard output.
    if (dup2(input[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    char program[] = "gnuplot";
    char* const argv[] = {program, nullptr};
    execvp(program, argv);
    _exit(127);
  }
  close(input[0]);
  close(out);
  bool written = pid > 0;
  for (size_t done = 0; written && done < script.size();) {
    const ssize_t n = write(input[1], script.data() + done, script.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      written = false;  // gnuplot went away; its status says why
    }
  }
  close(input[1]);
  int status = 0;
  if (pid < 0) {
    error = std::string("fork: ") + strerror(errno);
  } else if (waitpid(pid, &status, 0) != pid) {
    error = std::string("waitpid: ") + strerror(errno);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    error = "gnuplot could not be started (is gnuplot installed? Debian package gnuplot-nox)";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "gnuplot failed";
  } else {
    struct stat st;
    if (stat(temporary.c_str(), &st) == 0 && st.st_size > 0 && rename(temporary.c_str(), outPath) == 0) return 0;
    error = std::string("no image written to ") + outPath;
  }
  unlink(temporary.c_str());
  return -1;
}

}  // namespace kmard
