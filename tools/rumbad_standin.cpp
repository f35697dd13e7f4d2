// rumbad-standin: a data service on kyr.vel.rumbad for tests and demonstrations.
// It builds a datapool tree from a description, keeps each list's values in a
// System V segment that it updates under semaphore 0 of the list's set, and
// answers GetBasePath.
#include <getopt.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/status.h"
#include "common/watchdog_schedule.h"
#include "datapool/list_file.h"
#include "datapool/list_ipc_create.h"
#include "datapool/semaphore.h"
#include "datapool_description.h"
#include "standin_bus.h"

namespace kmard::standin {
namespace {

constexpr const char* kProgram = "rumbad-standin";

const char* const kHelp =
    "usage: rumbad-standin --description FILE --base DIR [options]\n"
    "A data service on kyr.vel.rumbad (system bus, DBUS_SYSTEM_BUS_ADDRESS).\n"
    "Writes DIR/<pool>/<pool>.dpi and DIR/<pool>/<list>.dpl from the description,\n"
    "creates each list's segment and semaphore set under ftok(<list file>, 100)\n"
    "(a key already taken is left alone: the list file is rewritten for a new one),\n"
    "updates the values under semaphore 0 and answers GetBasePath with DIR.\n"
    "Segments and semaphore sets are removed on SIGTERM or SIGINT; the files stay.\n"
    "\n"
    "  --description FILE    datapools, lists and variables (see tools/example-datapool.txt)\n"
    "  --base DIR            datapool base path (made when missing)\n"
    "  --interval MS         update period in milliseconds (default 100; 0: write once)\n"
    "  --answer TEXT         answer GetBasePath with TEXT instead (e.g. \"ERROR: not ready\")\n"
    "  --answer-number N     answer GetBasePath with the uint32 N instead\n"
    "  --delay MS            answer GetBasePath MS milliseconds after it came, as a busy\n"
    "                        data service does (values go on being updated meanwhile)\n"
    "  --help                this text\n"
    "\n"
    "Description lines:\n"
    "  pool <name>\n"
    "  list <name>\n"
    "  var <name> <type> <size> <address> <unit|-> <source> [comment]\n"
    "Sources: const:<value>  ramp:<start>:<step>  sine:<offset>:<amplitude>:<period-s>  toggle\n";

// A --answer-number answer takes precedence over --answer, because AnswerBasePath checks
// answerNumber first. An interval of 0 writes the values once; a delay of 0 answers at once.
struct Options {
  std::string description, base, answer;
  long interval = 100;
  bool answerText = false, answerNumber = false;
  uint32_t number = 0;
  long delayMs = 0;
};

// One list's shared-memory objects.
struct Segment {
  // Points into a ListDescription held by pools in Run, which outlives the segments.
  const ListDescription* list;
  std::string path;
  // -1 and nullptr mean "not made yet", so RemoveSegments can be run on entries that are only
  // partly built.
  int shmId = -1;
  int semId = -1;
  uint8_t* address = nullptr;
};

bool ParseOptions(int argc, char* argv[], Options& options) {
  // Codes start at 256 so they cannot collide with short option characters.
  enum { kDescription = 256, kBase, kInterval, kAnswer, kAnswerNumber, kDelay, kHelpOption };
  const option longOptions[] = {
      {"description", required_argument, nullptr, kDescription},
      {"base", required_argument, nullptr, kBase},
      {"interval", required_argument, nullptr, kInterval},
      {"answer", required_argument, nullptr, kAnswer},
      {"answer-number", required_argument, nullptr, kAnswerNumber},
      {"delay", required_argument, nullptr, kDelay},
      {"help", no_argument, nullptr, kHelpOption},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  // The leading "+" stops at the first operand, and ":" makes a missing argument return ':'; that,
  // like an unknown option's '?', reaches default and fails, with opterr 0 keeping getopt silent.
  for (int c; (c = getopt_long(argc, argv, "+:", longOptions, nullptr)) != -1;) {
    switch (c) {
      case kHelpOption:
        fputs(kHelp, stdout);
        exit(0);
      case kDescription:
        options.description = optarg;
        break;
      case kBase:
        options.base = optarg;
        break;
      case kInterval:
        // strtol without an end check reads text without leading digits as 0, which for --interval
        // means write once.
        options.interval = strtol(optarg, nullptr, 10);
        break;
      case kAnswer:
        options.answer = optarg;
        options.answerText = true;
        break;
      case kAnswerNumber:
        options.number = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
        options.answerNumber = true;
        break;
      case kDelay:
        options.delayMs = strtol(optarg, nullptr, 10);
        break;
      default:
        return false;
    }
  }
  // Stray operands, a missing description or base, and negative interval or delay all fail, which
  // makes main print the help text and return 2.
  return optind == argc && !options.description.empty() && !options.base.empty() && options.interval >= 0 &&
         options.delayMs >= 0;
}

// Each segment is detached before its removal; clearing the vector makes a second call do nothing.
void RemoveSegments(std::vector<Segment>& segments) {
  for (Segment& s : segments) {
    if (s.address != nullptr) shmdt(s.address);
    if (s.shmId >= 0) shmctl(s.shmId, IPC_RMID, nullptr);
    if (s.semId >= 0) semctl(s.semId, 0, IPC_RMID);
  }
  segments.clear();
}

// Writes the files of the tree and creates every list's segment and semaphore
// set, both exclusively: a key another program holds is left alone and the list
// file moves to a new key.
bool BuildTree(const Options& options, const std::vector<PoolDescription>& pools, std::vector<Segment>& segments) {
  // Results of mkdir are ignored: an existing folder is fine, and other failures show up when the
  // files are written.
  mkdir(options.base.c_str(), 0755);
  for (const PoolDescription& pool : pools) {
    const std::string folder = options.base + "/" + pool.name;
    mkdir(folder.c_str(), 0755);
    if (ReplaceFileContent(folder + "/" + pool.name + ".dpi",
                           "NAME=" + pool.name + "\nNUMOFLISTS=" + std::to_string(pool.lists.size()) + "\n") != 0) {
      fprintf(stderr, "%s: cannot write %s/%s.dpi\n", kProgram, folder.c_str(), pool.name.c_str());
      return false;
    }
    for (const ListDescription& list : pool.lists) {
      Segment s{&list, ListFilePath(options.base.c_str(), pool.name.c_str(), list.name.c_str())};
      if (ReplaceFileContent(s.path, ListFileText(list)) != 0) {
        fprintf(stderr, "%s: cannot write %s\n", kProgram, s.path.c_str());
        return false;
      }
      ListIpc created;
      std::string error;
      if (!CreateListIpc(s.path, list.SegmentSize(), 0660, created, error)) {
        fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return false;
      }
      s.shmId = created.shmId;
      s.semId = created.semId;
      // Pushed before the give and the attach, so their failure still leaves the ids where Run's
      // RemoveSegments finds them.
      segments.push_back(s);
      Segment& added = segments.back();
      // Given once here, before any Update, so Update's take and give pairs find the semaphore
      // available.
      if (ms32_SemGive(added.semId, false) != kStatusOk) {
        fprintf(stderr, "%s: semaphore set of %s: %s\n", kProgram, s.path.c_str(), strerror(errno));
        return false;
      }
      void* address = shmat(added.shmId, nullptr, 0);
      if (address == reinterpret_cast<void*>(-1)) {
        fprintf(stderr, "%s: attach %s: %s\n", kProgram, s.path.c_str(), strerror(errno));
        return false;
      }
      added.address = static_cast<uint8_t*>(address);
    }
  }
  return true;
}

// Writes every value of update n, each list under its semaphore.
void Update(const std::vector<Segment>& segments, uint64_t n, double t) {
  for (const Segment& s : segments) {
    // A list whose take fails is skipped this round and keeps its previous values.
    if (ms32_SemTake(s.semId, false) != kStatusOk) continue;
    // Each variable is written at its own address offset within the list's segment.
    for (const VariableDescription& var : s.list->vars) EncodeValue(var, n, t, s.address + var.address);
    ms32_SemGive(s.semId, false);
  }
}

void AnswerBasePath(DBusConnection* connection, DBusMessage* call, const Options& options) {
  // Recorded before the reply goes out.
  if (options.answerNumber) {
    printf("GetBasePath -> %u\n", options.number);
    fflush(stdout);
    ReplyNumber(connection, call, options.number);
  } else {
    const std::string& text = options.answerText ? options.answer : options.base;
    printf("GetBasePath -> %s\n", text.c_str());
    fflush(stdout);
    ReplyText(connection, call, text);
  }
}

int Run(const Options& options) {
  std::vector<PoolDescription> pools;
  std::string error;
  if (!ReadDescription(options.description, pools, error)) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  // Caught before any segment exists, so a stop signal ends the loop and reaches RemoveSegments.
  CatchStopSignals();
  std::vector<Segment> segments;
  if (!BuildTree(options, pools, segments)) {
    RemoveSegments(segments);
    return 1;
  }
  const int64_t start = MonotonicMs();
  uint64_t n = 0;
  // Update 0 at t = 0 is written before the bus connection, so the segments hold values as soon as
  // readers can ask for the base path.
  Update(segments, n, 0);
  PrivateConnectionPtr connection = ConnectAs(kProgram, "kyr.vel.rumbad");
  if (!connection) {
    RemoveSegments(segments);
    return 1;
  }
  printf("%s: ready, base path %s\n", kProgram, options.base.c_str());
  fflush(stdout);
  int64_t next = start + options.interval;
  LateAnswers late;
  int lateWait = 200;
  while (!Stopping()) {
    const int64_t now = MonotonicMs();
    if (options.interval > 0 && now >= next) {
      // The next deadline counts from now, so a late update is not followed by catch-up updates.
      Update(segments, ++n, static_cast<double>(now - start) / 1000.0);
      next = now + options.interval;
    }
    // The wait runs to the next update, or 200 ms when the interval is 0, and is then cut to
    // lateWait so delayed answers go out on time.
    const int wait = options.interval > 0 ? static_cast<int>(std::max<int64_t>(0, next - now)) : 200;
    // False means the connection is gone; the loop ends and the cleanup still runs.
    if (!dbus_connection_read_write(connection.get(), std::min(wait, lateWait))) break;
    while (DBusMessage* raw = dbus_connection_pop_message(connection.get())) {
      MessagePtr message(raw);
      if (dbus_message_is_method_call(message.get(), "kyr.vel.rumbad", "GetBasePath")) {
        if (options.delayMs == 0) {
          AnswerBasePath(connection.get(), message.get(), options);
        } else {
          DBusConnection* c = connection.get();
          // Values go on being updated while the answer waits; options is captured by reference,
          // which holds because Run's options outlives late.
          late.Add(MonotonicMs() + options.delayMs, message.get(),
                   [c, &options](DBusMessage* call) { AnswerBasePath(c, call, options); });
        }
      } else if (dbus_message_get_type(message.get()) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        // Other method calls get an unknown-method error; messages that are not method calls are
        // dropped.
        ReplyUnknownMethod(connection.get(), message.get());
      }
    }
    // The result bounds the next wait, alongside the update deadline.
    lateWait = late.AnswerDue(MonotonicMs(), 200);
  }
  RemoveSegments(segments);
  printf("%s: segments and semaphore sets removed\n", kProgram);
  return 0;
}

}  // namespace
}  // namespace kmard::standin

int main(int argc, char* argv[]) {
  kmard::standin::Options options;
  if (!kmard::standin::ParseOptions(argc, argv, options)) {
    fputs(kmard::standin::kHelp, stderr);
    return 2;
  }
  return kmard::standin::Run(options);
}
