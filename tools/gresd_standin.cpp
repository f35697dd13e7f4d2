// gresd-standin: a supervisor on kyr.vel.gresd for tests and demonstrations.
// It answers RegisterWatchdog and CancelWatchdog with a configurable text (or
// leaves one of them unanswered) and records every call and every
// TriggerWatchdog signal, one line each.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus/dbus_ptr.h"
#include "common/watchdog_schedule.h"
#include "standin_bus.h"

namespace kmard::standin {
namespace {

// Printed in the ready line and in error messages, and passed to ConnectAs as the connection's
// name.
constexpr const char* kProgram = "gresd-standin";
// Signals and method calls are recognised only when they use this interface, so the same member
// names on another interface fall through to the unknown-method branch.
constexpr const char* kInterface = "kyr.vel.gresd";

const char* const kHelp =
    "usage: gresd-standin [options]\n"
    "A supervisor on kyr.vel.gresd (system bus, DBUS_SYSTEM_BUS_ADDRESS).\n"
    "Answers RegisterWatchdog and CancelWatchdog and records each call and each\n"
    "TriggerWatchdog signal as one line, starting with monotonic milliseconds:\n"
    "  <ms> RegisterWatchdog name=<name> pid=<pid> command=<command> interval=<n> -> <answer>\n"
    "  <ms> TriggerWatchdog pid=<pid> path=<object path>\n"
    "  <ms> CancelWatchdog pid=<pid> -> <answer>\n"
    "(the answer reads \"(unanswered)\" for a method left unanswered)\n"
    "\n"
    "  --answer TEXT            answer to both methods (default \"OK\")\n"
    "  --register-answer TEXT   answer to RegisterWatchdog\n"
    "  --cancel-answer TEXT     answer to CancelWatchdog\n"
    "  --reply-form FORM        text (default), none (a reply without arguments)\n"
    "                           or number (the uint32 0)\n"
    "  --unanswered METHOD      never reply to METHOD (RegisterWatchdog or\n"
    "                           CancelWatchdog): its callers wait until they time out\n"
    "  --delay MS               answer each method MS milliseconds after it came, as a\n"
    "                           busy supervisor does (the call is recorded when it comes)\n"
    "  --log FILE               append the records to FILE instead of standard output\n"
    "  --help                   this text\n";

// The defaults answer "OK" to both methods as text, at once, on standard output.
struct Options {
  std::string registerAnswer = "OK";
  std::string cancelAnswer = "OK";
  std::string form = "text";
  std::string unanswered;  // the method that gets no reply; empty: both are answered
  std::string log;
  // Zero means each reply goes out in the same loop pass that received the call.
  int delayMs = 0;
};

// Returns false for an unknown option, a missing argument, a rejected value or any operand left
// over. --help prints and exits with status 0 at once. The leading "+" stops at the first
// non-option, and the ":" makes a missing argument come back as ':', which reaches the default
// case.
bool ParseOptions(int argc, char* argv[], Options& options) {
  // Starting at 256 keeps these codes apart from every character code and from the '?' and ':'
  // that getopt_long returns on errors.
  enum { kAnswer = 256, kRegisterAnswer, kCancelAnswer, kReplyForm, kUnanswered, kLog, kDelay, kHelpOption };
  const option longOptions[] = {
      {"answer", required_argument, nullptr, kAnswer},
      {"register-answer", required_argument, nullptr, kRegisterAnswer},
      {"cancel-answer", required_argument, nullptr, kCancelAnswer},
      {"reply-form", required_argument, nullptr, kReplyForm},
      {"unanswered", required_argument, nullptr, kUnanswered},
      {"log", required_argument, nullptr, kLog},
      {"delay", required_argument, nullptr, kDelay},
      {"help", no_argument, nullptr, kHelpOption},
      {nullptr, 0, nullptr, 0},
  };
  // Silences getopt's own messages; main prints the usage text on standard error instead.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "+:", longOptions, nullptr)) != -1;) {
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case kHelpOption:
        fputs(kHelp, stdout);
        exit(0);
      case kAnswer:
        // Options apply in order, so "--cancel-answer NO --answer X" leaves both answers X, while
        // "--answer X --cancel-answer NO" keeps NO for CancelWatchdog.
        options.registerAnswer = options.cancelAnswer = value;
        break;
      case kRegisterAnswer:
        options.registerAnswer = value;
        break;
      case kCancelAnswer:
        options.cancelAnswer = value;
        break;
      case kReplyForm:
        if (value != "text" && value != "none" && value != "number") return false;
        options.form = value;
        break;
      case kUnanswered:
        if (value != "RegisterWatchdog" && value != "CancelWatchdog") return false;
        options.unanswered = value;
        break;
      case kLog:
        options.log = value;
        break;
      case kDelay:
        // atoi yields 0 for text that is no number, so "--delay abc" means no delay; only negative
        // numbers are refused.
        options.delayMs = atoi(value.c_str());
        if (options.delayMs < 0) return false;
        break;
      default:
        return false;
    }
  }
  // Any operand after the options makes parsing fail.
  return optind == argc;
}

// The arguments of a message as "a=b" words, for the record.
struct Args {
  // A message without arguments leaves the iterator at its end, so each Next then yields "?".
  explicit Args(DBusMessage* message) { dbus_message_iter_init(message, &it_); }
  // Reads the current argument and then advances, so successive calls walk the arguments in order.
  // A string is taken as it is, a uint32 in decimal, and any other type or a missing argument as
  // "?".
  std::string Next() {
    std::string value;
    const int type = dbus_message_iter_get_arg_type(&it_);
    if (type == DBUS_TYPE_STRING) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&it_, &s);
      value = s;
    } else if (type == DBUS_TYPE_UINT32) {
      dbus_uint32_t v = 0;
      dbus_message_iter_get_basic(&it_, &v);
      value = std::to_string(v);
    } else {
      value = "?";
    }
    dbus_message_iter_next(&it_);
    return value;
  }

 private:
  DBusMessageIter it_;
};

// The answer as recorded: what goes out, or that nothing does.
std::string Recorded(const Options& options, const std::string& method, const std::string& answer) {
  // Matches Reply's own test, so the record says "(unanswered)" exactly when no reply will be
  // sent.
  return options.unanswered == method ? "(unanswered)" : answer;
}

// The member name is compared with --unanswered to skip the reply. Otherwise the form decides:
// "none" sends an empty return, "number" sends uint32 0 whatever the text, and anything else sends
// the text.
void Reply(DBusConnection* connection, DBusMessage* call, const Options& options, const std::string& text) {
  if (options.unanswered == dbus_message_get_member(call)) return;
  if (options.form == "none") {
    ReplyEmpty(connection, call);
  } else if (options.form == "number") {
    ReplyNumber(connection, call, 0);
  } else {
    ReplyText(connection, call, text);
  }
}

// Replies at once, or after the delay.
void AnswerCall(LateAnswers& late, DBusConnection* connection, DBusMessage* call, const Options& options,
                const std::string& text) {
  // With a delay, the reply is queued with a due time of now plus the delay. The lambda keeps
  // options by reference, which stays valid because the Options object lives in main for the whole
  // run.
  if (options.delayMs == 0) return Reply(connection, call, options, text);
  late.Add(MonotonicMs() + options.delayMs, call,
           [connection, &options, text](DBusMessage* m) { Reply(connection, m, options, text); });
}

int Run(const Options& options) {
  FILE* out = stdout;
  // "a" appends, and glibc's "e" sets close-on-exec. If the file cannot be opened, the program
  // exits with status 1 before it connects.
  if (!options.log.empty() && (out = fopen(options.log.c_str(), "ae")) == nullptr) {
    fprintf(stderr, "%s: cannot open %s\n", kProgram, options.log.c_str());
    return 1;
  }
  CatchStopSignals();
  PrivateConnectionPtr connection = ConnectAs(kProgram, "kyr.vel.gresd");
  if (!connection) return 1;
  BusError error;
  // The match is needed to receive broadcast TriggerWatchdog signals that are not addressed to
  // this connection; its error is not examined.
  dbus_bus_add_match(connection.get(), "type='signal',interface='kyr.vel.gresd',member='TriggerWatchdog'", error.get());
  // Goes to standard output even with --log, and is flushed so a waiting test sees it at once.
  printf("%s: ready\n", kProgram);
  fflush(stdout);
  LateAnswers late;
  // The read timeout: 200 ms for the first pass, then what late.AnswerDue returns from the current
  // time and 200. The loop ends on a stop signal or when read_write reports the connection lost.
  int wait = 200;
  while (!Stopping() && dbus_connection_read_write(connection.get(), wait)) {
    // Each record is written before the reply goes out, so a caller that has its
    // answer finds the record.
    while (DBusMessage* raw = dbus_connection_pop_message(connection.get())) {
      // Owning the popped message releases it at the end of each pass.
      MessagePtr message(raw);
      DBusMessage* m = message.get();
      Args args(m);
      // Taken once per message, before any reply, so the record shows when the call arrived even
      // with --delay.
      const long long now = static_cast<long long>(MonotonicMs());
      if (dbus_message_is_signal(m, kInterface, "TriggerWatchdog")) {
        const std::string pid = args.Next();
        fprintf(out, "%lld TriggerWatchdog pid=%s path=%s\n", now, pid.c_str(), dbus_message_get_path(m));
      } else if (dbus_message_is_method_call(m, kInterface, "RegisterWatchdog")) {
        // Read in this order; any argument that is missing or of another type is recorded as "?".
        const std::string name = args.Next(), pid = args.Next(), command = args.Next(), interval = args.Next();
        fprintf(out, "%lld RegisterWatchdog name=%s pid=%s command=%s interval=%s -> %s\n", now, name.c_str(),
                pid.c_str(), command.c_str(), interval.c_str(),
                Recorded(options, "RegisterWatchdog", options.registerAnswer).c_str());
        fflush(out);
        AnswerCall(late, connection.get(), m, options, options.registerAnswer);
      } else if (dbus_message_is_method_call(m, kInterface, "CancelWatchdog")) {
        const std::string pid = args.Next();
        fprintf(out, "%lld CancelWatchdog pid=%s -> %s\n", now, pid.c_str(),
                Recorded(options, "CancelWatchdog", options.cancelAnswer).c_str());
        fflush(out);
        AnswerCall(late, connection.get(), m, options, options.cancelAnswer);
      } else if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        // Any other method call, on any interface, gets an error reply so its caller does not wait
        // for a timeout; other signals are dropped silently.
        ReplyUnknownMethod(connection.get(), m);
      }
      // Also flushes the TriggerWatchdog record, which is not flushed on its own branch.
      fflush(out);
    }
    wait = late.AnswerDue(MonotonicMs(), 200);
  }
  if (out != stdout) fclose(out);
  return 0;
}

}  // namespace
}  // namespace kmard::standin

// Exit status 2 with the usage text on standard error for bad options; otherwise Run's status, 0
// or 1.
int main(int argc, char* argv[]) {
  kmard::standin::Options options;
  if (!kmard::standin::ParseOptions(argc, argv, options)) {
    fputs(kmard::standin::kHelp, stderr);
    return 2;
  }
  return kmard::standin::Run(options);
}
