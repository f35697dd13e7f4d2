// kmardctl status: is the daemon healthy? Its version, uptime, configuration,
// pid, jobs, watchdog and last error lines, read from the properties of its
// object (org.freedesktop.DBus.Properties), in words or as JSON.
#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <map>

#include "kmardctl/commands.h"
#include "kmardctl/json.h"

namespace kmard::ctl {
namespace {

using Properties = std::map<std::string, PropertyValue>;

// Gives empty text both when the property is absent and when it holds another type, so such a
// field prints as blank.
std::string Text(const Properties& values, const char* name) {
  const auto found = values.find(name);
  const std::string* text = found == values.end() ? nullptr : std::get_if<std::string>(&found->second);
  return text != nullptr ? *text : "";
}

// Returns nothing both when the property is missing and when its value holds another type than T,
// so callers cannot tell the two apart.
template <typename T>
std::optional<T> Get(const Properties& values, const char* name) {
  const auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  const T* value = std::get_if<T>(&found->second);
  return value != nullptr ? std::optional<T>(*value) : std::nullopt;
}

// A missing job list reads as empty, so the counts below show 0.
std::vector<std::string> Names(const Properties& values, const char* name) {
  return Get<std::vector<std::string>>(values, name).value_or(std::vector<std::string>{});
}

// Wall-clock time in microseconds, the unit StartTime is compared in.
int64_t NowUs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// Microseconds since the epoch as local time "YYYY-MM-DD HH:MM:SS".
std::string LocalTime(uint64_t us) {
  // The fraction of a second is dropped. If conversion or formatting fails, the plain count of
  // seconds since the epoch is shown instead.
  const time_t seconds = static_cast<time_t>(us / 1000000);
  struct tm local;
  char text[64];
  if (localtime_r(&seconds, &local) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return std::to_string(us / 1000000) + " s since the epoch";
  }
  return text;
}

// "3 d 4 h", "2 h 13 min", "5 min 3 s", "12 s": the two largest units.
std::string UptimeWords(uint64_t seconds) {
  // Keeps the two largest units from the first non-zero one. 90061 s gives "1 d 1 h", and 3605 s
  // gives "1 h" because a zero count after the first shown unit ends the loop. 0 s gives "0 s",
  // since the seconds unit is never skipped while nothing is shown.
  const struct {
    uint64_t size;
    const char* name;
  } units[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
  std::string words;
  int shown = 0;
  for (const auto& unit : units) {
    const uint64_t count = seconds / unit.size;
    seconds %= unit.size;
    if ((count == 0 && shown == 0 && unit.size != 1) || shown == 2) continue;
    if (count == 0 && shown != 0) break;
    words += (words.empty() ? "" : " ") + std::to_string(count) + " " + unit.name;
    ++shown;
  }
  return words;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string JsonNames(const std::vector<std::string>& names) {
  std::string out = "[";
  // out starts as "[", so a length above 1 means a name is already written and needs a comma
  // before the next.
  for (const std::string& name : names) out += (out.size() > 1 ? "," : "") + JsonString(name);
  return out + "]";
}

// An absent number becomes JSON null; missing text fields come out as "".
std::string JsonOptional(const std::optional<uint64_t>& number) {
  return number ? std::to_string(*number) : std::string("null");
}

void PrintJson(const Properties& values, const std::optional<uint64_t>& startUs,
               const std::optional<uint64_t>& uptime) {
  // Keys always appear, in this fixed order, whatever properties the daemon sent.
  std::string out = "{\"version\":" + JsonString(Text(values, "Version"));
  const std::optional<uint32_t> pid = Get<uint32_t>(values, "Pid");
  const std::optional<uint32_t> maxJobs = Get<uint32_t>(values, "MaxJobs");
  // The 32-bit pid is widened to fit JsonOptional.
  out += ",\"pid\":" + JsonOptional(pid ? std::optional<uint64_t>(*pid) : std::nullopt);
  out += ",\"start_time_us\":" + JsonOptional(startUs);
  out += ",\"uptime_s\":" + JsonOptional(uptime);
  out += ",\"config_file\":" + JsonString(Text(values, "ConfigFile"));
  out += ",\"working_folder\":" + JsonString(Text(values, "WorkingFolder"));
  out += ",\"max_jobs\":" + JsonOptional(maxJobs ? std::optional<uint64_t>(*maxJobs) : std::nullopt);
  out += ",\"jobs_configured\":" + JsonNames(Names(values, "JobsConfigured"));
  out += ",\"jobs_running\":" + JsonNames(Names(values, "JobsRunning"));
  out += ",\"jobs_ended\":" + JsonNames(Names(values, "JobsEnded"));
  out += ",\"watchdog\":" + JsonString(Text(values, "Watchdog"));
  out += ",\"last_errors\":[";
  bool first = true;
  // Each error carries the raw microsecond time and the same time as local text.
  for (const TimedText& line : Get<std::vector<TimedText>>(values, "LastErrors").value_or(std::vector<TimedText>{})) {
    out += std::string(first ? "" : ",") + "{\"time_us\":" + std::to_string(line.time) +
           ",\"time\":" + JsonString(LocalTime(line.time)) + ",\"text\":" + JsonString(line.text) + "}";
    first = false;
  }
  // The closing "]}" ends the last_errors array and the object.
  printf("%s]}\n", out.c_str());
}

void PrintText(const Properties& values, const std::optional<uint64_t>& startUs,
               const std::optional<uint64_t>& uptime) {
  // Labels are padded to 16 columns so the values line up.
  const auto field = [](const char* label, const std::string& value) { printf("  %-16s %s\n", label, value.c_str()); };
  const std::optional<uint32_t> pid = Get<uint32_t>(values, "Pid");
  // The pid part is left out when the daemon does not give one.
  printf("kmard %s%s\n", Text(values, "Version").c_str(), pid ? (", pid " + std::to_string(*pid)).c_str() : "");
  // uptime is only set when startUs is, so *startUs is valid on this branch.
  field("up", uptime ? UptimeWords(*uptime) + ", since " + LocalTime(*startUs) : "unknown");
  field("configuration", Text(values, "ConfigFile"));
  field("working folder", Text(values, "WorkingFolder"));
  const std::vector<std::string> configured = Names(values, "JobsConfigured");
  const std::vector<std::string> running = Names(values, "JobsRunning");
  const std::vector<std::string> ended = Names(values, "JobsEnded");
  const std::optional<uint32_t> maxJobs = Get<uint32_t>(values, "MaxJobs");
  // The count comes first, followed by the names only when there are any.
  field("jobs configured", std::to_string(configured.size()) + (configured.empty() ? "" : ": " + Joined(configured)));
  field("jobs running", std::to_string(running.size()) +
                            (maxJobs ? " of at most " + std::to_string(*maxJobs) : std::string()) +
                            (running.empty() ? "" : ": " + Joined(running)));
  // The ended line appears only when some job ended by itself; its wording follows the count.
  if (!ended.empty()) {
    field("jobs ended", Joined(ended) +
                            (ended.size() == 1 ? " (its process ended by itself: see the log; stop it"
                                               : " (their processes ended by themselves: see the log; stop them") +
                            " before a new start)");
  }
  field("watchdog", Text(values, "Watchdog"));
  const std::vector<TimedText> errors =
      Get<std::vector<TimedText>>(values, "LastErrors").value_or(std::vector<TimedText>{});
  // With no errors one line says "none". Otherwise a header is printed, and the loop below adds
  // one indented line per error.
  if (errors.empty()) {
    field("last errors", "none");
  } else {
    printf("  last errors\n");
  }
  for (const TimedText& line : errors) printf("    %s  %s\n", LocalTime(line.time).c_str(), line.text.c_str());
}

int Status(const CommandInfo& info, const Arguments& args) {
  BusSession session(args.timeout());
  if (!Connected(session)) return kExitNoReply;
  Properties values;
  const CallResult result = session.DaemonProperties(values);
  // No answer at all is reported by ReportFailure, with its exit status.
  if (!result.answered) return ReportFailure(info.name, result);
  // An answer with no properties at all ends as an error, quoting the daemon's text.
  if (values.empty()) {
    fprintf(stderr, "kmardctl %s: the daemon gives no status (a version without properties?)  (daemon: %s)\n",
            info.name, result.text.c_str());
    return kExitError;
  }
  const std::optional<uint64_t> startUs = Get<uint64_t>(values, "StartTime");
  std::optional<uint64_t> uptime;
  // A start time at or after the current clock gives an uptime of 0 rather than a wrapped value. A
  // start 3 605 400 000 µs ago gives 3605 s, which prints as "1 h".
  if (startUs) {
    const int64_t now = NowUs();
    uptime = now > static_cast<int64_t>(*startUs)
                 ? static_cast<uint64_t>(now - static_cast<int64_t>(*startUs)) / 1000000
                 : 0;
  }
  if (args.Has("json")) {
    PrintJson(values, startUs, uptime);
  } else {
    PrintText(values, startUs, uptime);
  }
  return kExitOk;
}

}  // namespace

void AddDaemonStatusCommand(std::vector<Command>& table) {
  // status takes no positional words; only --json changes its output.
  table.push_back({{"status",
                    "",
                    0,
                    0,
                    "Show whether the daemon runs and how: version, uptime, jobs, watchdog, last errors.",
                    "Reads the properties of the daemon's object (org.freedesktop.DBus.Properties):\n"
                    "its version and pid, how long it has run, its configuration file and working\n"
                    "folder, the jobs configured there, the jobs running (and MaxJobs), the jobs whose\n"
                    "process ended by itself, how its watchdog registration went (registered,\n"
                    "registering, not configured, registration failed) and its last error lines\n"
                    "with their times.\n"
                    "Exit status 0 when the daemon answered, 2 without bus or daemon.",
                    {{"json", nullptr, "print JSON instead of text"}},
                    true},
                   Status});
}

}  // namespace kmard::ctl
