// Subcommands for the daemon's methods: create and configure a job, start and stop it.
#include <cstdio>
#include <cstdlib>

#include "common/daemon_config.h"
#include "common/job_rules.h"
#include "kmardctl/commands.h"
#include "kmardctl/daemon_place.h"
#include "kmardctl/job_overview.h"
#include "kmardctl/values.h"

namespace kmard::ctl {
namespace {

// Sends member with args to the daemon and reports its answer.
int CallDaemon(const CommandInfo& info, const Arguments& args, const std::string& member,
               const std::vector<BusValue>& values) {
  BusSession session(args.timeout());
  // Without a bus connection the command ends with kExitNoReply and the daemon is never called;
  // otherwise the exit status is whatever ReportAnswer makes of the daemon's answer.
  if (!Connected(session)) return kExitNoReply;
  return ReportAnswer(info, args, session.CallDaemon(member, values));
}

// The daemon stores any name its name rule lets through, but a job whose name
// gives no bus name can never start: say so before it is created. True when it was said.
bool WarnIfNeverStarts(const std::string& given) {
  // The rule runs on a copy, so the warning names the job as the rule leaves it while the caller's
  // argument stays as typed.
  std::string name = given;
  if (!ApplyJobNameRule(name)) return false;  // the daemon refuses it itself
  // The identity is checked against the default log folder, not against the place found for this
  // command line.
  const JobIdentityProblem problem = CheckJobIdentity(name, kDefaultDlfFolder);
  // Only these two problems warn; any other problem returns false, so Create still prints its hint
  // after a successful call.
  if (problem == JobIdentityProblem::kBusName || problem == JobIdentityProblem::kWordTooLong) {
    fprintf(stderr, "kmardctl create: warning: job %s can never start: %s\n", name.c_str(),
            DescribeJobIdentityProblem(problem, name, kDefaultDlfFolder).c_str());
    return true;
  }
  return false;
}

// A trigger time below the job's sample time is raised to it when the job
// starts: say so, when the job file can be read.
void WarnIfBelowSampleTime(const Arguments& args, uint32_t interval) {
  std::string folder, error;
  JobFileSettings job;
  // Returns silently when there is no interval, no known working folder, no readable job file, or
  // no sample time in it. The job file is the working folder plus "/JOB.dlc", e.g. /var/kmard and
  // trip give /var/kmard/trip.dlc.
  if (interval == 0 || !WorkingFolder(args, folder, error) ||
      !ReadJobFile(folder + "/" + args.at(0) + ".dlc", job, error) || !job.sampleTime) {
    return;
  }
  // Parsed in base 10 as milliseconds. Text that is not a number gives 0, which no interval is
  // below, so no warning follows. With a sample time of "100" and an interval of 50 the warning
  // shows 100 ms.
  const unsigned long sample = strtoul(job.sampleTime->c_str(), nullptr, 10);
  if (interval < sample) {
    fprintf(stderr,
            "kmardctl trigger: warning: %u ms is below the sample time of job %s (%lu ms): datasets come every "
            "%lu ms at most\n",
            interval, args.at(0).c_str(), sample, sample);
  }
}

// The three needed options are checked in the order format, size, sample. The first bad one ends
// the command with a usage error before the bus is touched.
int Create(const CommandInfo& info, const Arguments& args) {
  auto formatText = args.Value("format");
  auto sizeText = args.Value("max-size");
  auto sampleText = args.Value("sample");
  if (!formatText || !sizeText || !sampleText) return UsageError(info, "--format, --max-size and --sample are needed");
  auto format = ParseFormat(*formatText);
  if (!format) return UsageError(info, "--format " + *formatText + ": not " + kFormatsAllowed);
  auto size = ParseSize(*sizeText);
  if (!size) return UsageError(info, "--max-size " + *sizeText + ": not a size such as 900, 64k or 1M");
  auto sample = ParseDuration(*sampleText);
  if (!sample) return UsageError(info, "--sample " + *sampleText + ": not a time such as 100ms or 1s");
  // The time stamp flag goes to the daemon as the number 1 or 0.
  const uint32_t timestamp = args.Has("timestamp") ? 1 : 0;
  // The warning is printed but the job is still created; its result only holds back the closing
  // hint below.
  const bool neverStarts = WarnIfNeverStarts(args.at(0));
  // A maximum size of 0 is still sent to the daemon: the warning is all that happens.
  if (*size == 0) {
    fprintf(stderr, "kmardctl create: warning: job %s will log nothing: no dataset fits --max-size 0\n",
            args.at(0).c_str());
  }
  // CreateLogJob takes name, format, size, time stamp flag, comment (empty text when --comment is
  // absent) and sample time, in this order.
  const int status = CallDaemon(info, args, "CreateLogJob",
                                {args.at(0), *format, *size, timestamp, args.Value("comment").value_or(""), *sample});
  // A new job logs by time (mechanism 1) with trigger time 0, which its start
  // refuses: say what is still missing.
  std::string name = args.at(0);
  // The hint comes only when the daemon accepted the job, no never-starts warning was given, and
  // the name passes the rule; it shows the name as the rule left it.
  if (status == kExitOk && !neverStarts && ApplyJobNameRule(name)) {
    fprintf(stderr,
            "kmardctl create: job %s logs by time and has no trigger time yet; it can start once it has one "
            "(kmardctl trigger %s TIME) and a variable (kmardctl add-var)\n",
            name.c_str(), name.c_str());
  }
  return status;
}

int AddVar(const CommandInfo& info, const Arguments& args) {
  // A missing --hysteresis is given the text "0", so it takes the same parse path as a typed
  // value.
  const std::string hysteresisText = args.Value("hysteresis").value_or("0");
  auto hysteresis = ParseUint32(hysteresisText);
  if (!hysteresis) return UsageError(info, "--hysteresis " + hysteresisText + ": not a number from 0 to 4294967295");
  // JOB, DATAPOOL, LIST and VARIABLE go to the daemon as typed; only the hysteresis is converted.
  return CallDaemon(info, args, "AddLogVar", {args.at(0), args.at(1), args.at(2), args.at(3), *hysteresis});
}

int Trigger(const CommandInfo& info, const Arguments& args) {
  // args.at(1) is TIME; a plain number counts as milliseconds.
  auto interval = ParseDuration(args.at(1));
  if (!interval) return UsageError(info, args.at(1) + ": not a time such as 500ms or 2s");
  // The warning never stops the command: SetTimeTrigger is sent whatever it finds.
  WarnIfBelowSampleTime(args, *interval);
  return CallDaemon(info, args, "SetTimeTrigger", {args.at(0), *interval});
}

int Mechanism(const CommandInfo& info, const Arguments& args) {
  auto mechanism = ParseMechanism(args.at(1));
  if (!mechanism) return UsageError(info, args.at(1) + ": not " + kMechanismsAllowed);
  return CallDaemon(info, args, "SetLogMechanism", {args.at(0), *mechanism});
}

int Condition(const CommandInfo& info, const Arguments& args) {
  // Maps the first word of the command line to the daemon member that stores that kind of
  // condition.
  static const std::pair<const char*, const char*> kKinds[] = {
      {"save", "SetSaveCondition"}, {"event", "SetEventCondition"}, {"master", "SetMasterSaveCondition"}};
  const char* member = nullptr;
  // The three kinds differ, so at most one entry matches and scanning all of them without a break
  // gives the same member.
  for (const auto& [kind, method] : kKinds) {
    if (args.at(0) == kind) member = method;
  }
  if (member == nullptr) return UsageError(info, args.at(0) + ": not save, event or master");
  // Checks run in the order threshold (word 7), hysteresis, operator (word 6), concatenation; only
  // the first failure is reported.
  auto threshold = ParseThreshold(args.at(6));
  if (!threshold) return UsageError(info, args.at(6) + ": not a whole number from -2147483648 to 4294967295");
  const std::string hysteresisText = args.Value("hysteresis").value_or("0");
  auto hysteresis = ParseUint32(hysteresisText);
  if (!hysteresis) return UsageError(info, "--hysteresis " + hysteresisText + ": not a number from 0 to 4294967295");
  auto comparison = ParseComparison(args.at(5));
  if (!comparison) return UsageError(info, args.at(5) + ": not " + kComparisonsAllowed);
  // Without --concat the condition joins the next one with AND.
  const std::string concatText = args.Value("concat").value_or("AND");
  auto concatenation = ParseConcatenation(concatText);
  if (!concatenation) return UsageError(info, "--concat " + concatText + ": not " + kConcatenationsAllowed);
  // The daemon takes JOB, DATAPOOL, LIST and VARIABLE first, then operator, hysteresis, threshold
  // and concatenation. This differs from the command line, where the operator comes before the
  // threshold.
  return CallDaemon(
      info, args, member,
      {args.at(1), args.at(2), args.at(3), args.at(4), *comparison, *hysteresis, *threshold, *concatenation});
}

int Start(const CommandInfo& info, const Arguments& args) {
  // Start and Stop send the same member and differ only in the flag. uint32_t{1} fixes the value's
  // type to an unsigned 32-bit number rather than int.
  return CallDaemon(info, args, "ActivateLogJob", {args.at(0), uint32_t{1}});
}

int Stop(const CommandInfo& info, const Arguments& args) {
  return CallDaemon(info, args, "ActivateLogJob", {args.at(0), uint32_t{0}});
}

}  // namespace

// In each entry the two numbers after the synopsis equal the count of words in that synopsis.
void AddDaemonCommands(std::vector<Command>& table) {
  table.push_back({{"create",
                    "JOB",
                    1,
                    1,
                    "Create a new, inactive log job (CreateLogJob).",
                    "FORMAT is std, qv7, csv (ASCII), z2e or qv9 (binary), or the number 1 to 5.\n"
                    "SIZE takes the units k, M and G (binary: 1k = 1024 bytes); TIME ms, s, min and h\n"
                    "(a plain number is milliseconds).\n"
                    "Warns on standard error of a job that can never start or would log nothing\n"
                    "(--max-size 0); the exit status is that of the answer.\n"
                    "example: kmardctl create trip --format csv --max-size 1M --timestamp --sample 100ms",
                    {{"format", "FORMAT", "log file format (needed)"},
                     {"max-size", "SIZE", "largest log file; no dataset is added beyond it (needed)"},
                     {"sample", "TIME", "basic sample time (needed)"},
                     {"timestamp", nullptr, "give every dataset a time stamp"},
                     {"comment", "TEXT", "comment for the log file header"}},
                    true},
                   Create});
  table.push_back({{"add-var",
                    "JOB DATAPOOL LIST VARIABLE",
                    4,
                    4,
                    "Log one more variable (AddLogVar).",
                    "The variable must exist in the list file of the datapool; LIST may end in \".dpl\".",
                    {{"hysteresis", "N", "change needed before a new value counts (default 0)"}},
                    true},
                   AddVar});
  table.push_back({{"trigger",
                    "JOB TIME",
                    2,
                    2,
                    "Set the trigger time of a job (SetTimeTrigger).",
                    "TIME takes the units ms, s, min and h; a plain number is milliseconds.\n"
                    "A time below the job's sample time is raised to it at the start: a warning says so.",
                    {},
                    true},
                   Trigger});
  table.push_back({{"mechanism",
                    "JOB MECHANISM",
                    2,
                    2,
                    "Set the log mechanism of a job (SetLogMechanism).",
                    "MECHANISM decides when a dataset is written:\n"
                    "  time                 (1) every trigger time\n"
                    "  time-and-condition   (2) every trigger time, if the save conditions hold\n"
                    "  condition-or-time    (3) when the save conditions hold, else every trigger time\n"
                    "  condition            (4) whenever the save conditions hold\n"
                    "or the number in brackets. Master save conditions must hold in every case.",
                    {},
                    true},
                   Mechanism});
  // Seven words are needed: the kind, then the six that identify the variable, operator and
  // threshold.
  table.push_back({{"condition",
                    "save|event|master JOB DATAPOOL LIST VARIABLE OPERATOR THRESHOLD",
                    7,
                    7,
                    "Add a save, event or master save condition to a job.",
                    "save, event and master call SetSaveCondition, SetEventCondition and SetMasterSaveCondition.\n"
                    "OPERATOR is \"!=\", \"==\", \"<=\" or \">=\" (or ne, eq, le, ge, which need no quotes);\n"
                    "the concatenation is AND, OR or XOR (any case). Other texts are refused here.\n"
                    "THRESHOLD is a whole number; a negative one is stored as such.\n"
                    "example: kmardctl condition save trip vehicle dyn speed ge 50 --hysteresis 2 --concat AND",
                    {{"hysteresis", "N", "hysteresis around the threshold (default 0)"},
                     {"concat", "AND|OR|XOR", "how the result joins the next condition's (default AND)"}},
                    true},
                   Condition});
  table.push_back({{"start", "JOB", 1, 1, "Start a job (ActivateLogJob 1).", "", {}, true}, Start});
  table.push_back({{"stop", "JOB", 1, 1, "Stop a running job (ActivateLogJob 0).", "", {}, true}, Stop});
}

}  // namespace kmard::ctl
