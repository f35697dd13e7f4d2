// Subcommands that ask the bus itself: which jobs run, whether the daemon is there.
#include <algorithm>
#include <cstdio>

#include "common/bus_names.h"
#include "common/job_rules.h"
#include "kmardctl/commands.h"
#include "kmardctl/json.h"

namespace kmard::ctl {
namespace {

// Bus names starting with this prefix are taken to be job processes.
const std::string kJobPrefix = BusNameOf(kJobWordPrefix);

// Lists the bus names, keeps those with the job prefix, strips the prefix and sorts what is left.
// A bus that gives no answer yields kExitNoReply.
int Jobs(const CommandInfo&, const Arguments& args) {
  BusSession session(args.timeout());
  if (!Connected(session)) return kExitNoReply;
  auto names = session.ListNames();
  if (!names) {
    fprintf(stderr, "kmardctl jobs: the bus did not list its names\n");
    return kExitNoReply;
  }
  std::vector<std::string> jobs;
  for (const std::string& name : *names) {
    // A prefix test: a name shorter than the prefix fails it. With the prefix kyr.vel.kmard_, the
    // name kyr.vel.kmard_pump gives pump, while kyr.vel.kmard itself is left out.
    if (name.compare(0, kJobPrefix.size(), kJobPrefix) == 0) jobs.push_back(name.substr(kJobPrefix.size()));
  }
  std::sort(jobs.begin(), jobs.end());
  if (args.Has("json")) {
    std::string out = "[";
    for (const std::string& job : jobs) {
      // Once anything follows "[", the size exceeds 1, so every element except the first is
      // preceded by a comma.
      out += (out.size() > 1 ? "," : "") + std::string("{\"job\":") + JsonString(job) +
             ",\"bus_name\":" + JsonString(kJobPrefix + job) + "}";
    }
    printf("%s]\n", out.c_str());
    return kExitOk;
  }
  for (const std::string& job : jobs) printf("%s\n", job.c_str());
  return kExitOk;
}

// Returns kExitNoReply when the bus does not answer, when the name has no owner, or when --hello
// gets no HELLO; otherwise kExitOk.
int Ping(const CommandInfo&, const Arguments& args) {
  BusSession session(args.timeout());
  if (!Connected(session)) return kExitNoReply;
  auto owned = session.NameHasOwner("kyr.vel.kmard");
  if (!owned) {
    fprintf(stderr, "kmardctl ping: the bus did not answer\n");
    return kExitNoReply;
  }
  if (!*owned) {
    printf("kyr.vel.kmard is not on the bus\n");
    return kExitNoReply;
  }
  if (!args.Has("hello")) {
    printf("kyr.vel.kmard is on the bus\n");
    return kExitOk;
  }
  // Waits for at most the session timeout in total.
  auto hello = session.WhoIsThere("kmard");
  if (!hello) {
    printf("kyr.vel.kmard is on the bus but sent no HELLO\n");
    return kExitNoReply;
  }
  printf("HELLO");
  // Each text is printed inside quotes without escaping.
  for (const std::string& text : *hello) printf(" \"%s\"", text.c_str());
  printf("\n");
  return kExitOk;
}

}  // namespace

// Appends the jobs and ping entries with their help texts and the json and hello flags.
void AddBusCommands(std::vector<Command>& table) {
  table.push_back({{"jobs",
                    "",
                    0,
                    0,
                    "List the running jobs: the names of the bus names kyr.vel.kmard_*.",
                    "kmardctl list shows every job of the working folder, running or not.",
                    {{"json", nullptr, "print JSON instead of text"}},
                    true},
                   Jobs});
  table.push_back({{"ping",
                    "",
                    0,
                    0,
                    "Tell whether the daemon is on the bus (kyr.vel.kmard has an owner).",
                    "Exit status 0 when it is, 2 when it is not.",
                    {{"hello", nullptr,
                      "also broadcast WhoIsThere and wait for the daemon's HELLO, which shows that its main "
                      "loop runs"}},
                    true},
                   Ping});
}

}  // namespace kmard::ctl
