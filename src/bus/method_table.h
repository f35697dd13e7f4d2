// The bus edge of the daemon and of every job process: a table of methods, each
// row with its interface, member, argument and answer signatures, the rules of
// its arguments and its handler. The dispatcher reads and checks the arguments
// the signature declares, calls the handler and sends its answer; handlers only
// do the work. Introspection is built from the same rows.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus/answer.h"
#include "bus/dbus_ptr.h"
#include "bus/introspection.h"
#include "common/job_name.h"

namespace kmard {

// How reading one argument ended.
enum class ArgRead { kOk, kNoArguments, kNoMore, kWrongType, kTooLong };

// The answer text of a failed read of an argument of type ('s', 'u' or 'y'),
// named after the getter that reads that type. Empty for kOk.
std::string ArgReadText(char type, ArgRead result);

// One argument as read: text for 's', number for 'u' and 'y'; job when its rule
// took it as a job name.
struct Arg {
  std::string text;
  uint32_t number = 0;
  std::optional<JobName> job;
};

// Normalises an argument in place; false refuses it.
using ArgCheck = bool (*)(Arg& arg);

// What an argument must meet beyond its type.
struct ArgRule {
  uint32_t capacity = 256;  // a string of this length or longer is refused
  ArgCheck check = nullptr;
  const char* reason = nullptr;  // refusal answered as "ERROR: <function>: <reason>"
};

// A call whose answer is sent later, once the work it started is done: the
// call is kept (one reference) until then. Sends nothing when dropped unsent.
class PendingReply {
 public:
  PendingReply(DBusConnection* connection, DBusMessage* call, const char* function)
      : connection_(connection), call_(call != nullptr ? dbus_message_ref(call) : nullptr), function_(function) {}
  // Logs and sends answer (as the table would have) and forgets the call.
  void Send(const Answer& answer, Logger& log);

 private:
  DBusConnection* connection_;  // borrowed: the serving connection outlives its calls
  MessagePtr call_;
  const char* function_;
};

// The arguments of one call, in signature order.
class Args {
 public:
  const std::string& text(size_t index) const { return values_.at(index).text; }
  uint32_t number(size_t index) const { return values_.at(index).number; }
  const JobName& job(size_t index = 0) const { return *values_.at(index).job; }
  // Whether the argument was read: a table that passes read failures on gives
  // its handler the arguments before the first failure only.
  bool has(size_t index) const { return index < values_.size(); }
  // The getter text of the read that failed (empty when none did).
  const std::string& failure() const { return failure_; }
  // The method's name in answer and log texts.
  const char* function() const { return function_; }

  // Takes the call for an answer sent later (the handler then returns
  // Answer::Later()). Only for a call served by a table.
  PendingReply Later() const { return PendingReply(connection_, call_, function_); }

  explicit Args(const char* function) : function_(function) {}
  std::vector<Arg>& values() { return values_; }
  void set_failure(std::string text) { failure_ = std::move(text); }
  void set_call(DBusConnection* connection, DBusMessage* call) {
    connection_ = connection;
    call_ = call;
  }

 private:
  const char* function_;
  DBusConnection* connection_ = nullptr;
  DBusMessage* call_ = nullptr;
  std::vector<Arg> values_;
  std::string failure_;
};

// How a table meets an argument that cannot be read.
enum class ReadFailure {
  kAnswer,     // answers the getter's text (logged) at once
  kToHandler,  // hands the arguments read so far to the handler, which answers
};

// Reads the arguments that signature declares and applies their rules in order
// (rules may be fewer than arguments). Returns no answer when every argument was
// read and accepted; otherwise the answer of the first failure: the getter's
// text (kAnswer) or "ERROR: <args function>: <reason>" of a refused rule, both logged.
// With kToHandler a read failure only ends the reading (Args::failure).
std::optional<Answer> ReadArgs(DBusMessage* message, const char* signature, const std::vector<ArgRule>& rules,
                               ReadFailure failure, Args* args);

// A call that matches a row: its interface and member are the row's. A call
// without an interface matches no row.
bool MatchesMethod(DBusMessage* message, const MethodDescription& method);

template <typename Context>
struct MethodRow {
  MethodDescription description;  // interface, member, argument and answer signatures
  const char* function;           // the name in answer and log texts
  std::vector<ArgRule> rules;
  Answer (*handler)(const Args& args, Context& context);
};

template <typename Context>
class MethodTable {
 public:
  // properties: the object's properties, for its introspection data (their
  // values are served by the object's owner, AnswerPropertiesCall).
  MethodTable(std::vector<MethodRow<Context>> rows, ReadFailure failure,
              std::vector<PropertyDescription> properties = {})
      : rows_(std::move(rows)), properties_(std::move(properties)), failure_(failure) {
    for (const MethodRow<Context>& row : rows_) descriptions_.push_back(row.description);
  }

  // The introspection data of the object at path.
  ObjectDescription Object(const char* path) const {
    return {path, descriptions_.data(), descriptions_.size(), properties_.data(), properties_.size()};
  }

  // Serves one method call on connection: a row's method, a standard method
  // (Introspectable, Peer), or the standard error; error answers go into log.
  // Returns false for other messages.
  bool Serve(DBusConnection* connection, DBusMessage* message, const char* path, Context& context, Logger& log) const {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
    for (const MethodRow<Context>& row : rows_) {
      if (!MatchesMethod(message, row.description)) continue;
      Args args(row.function);
      args.set_call(connection, message);
      std::optional<Answer> refused = ReadArgs(message, row.description.in, row.rules, failure_, &args);
      const Answer answer = refused ? *refused : row.handler(args, context);
      if (answer.later()) return true;  // the handler keeps the call and answers it later
      LogAnswer(log, answer);
      SendAnswerText(connection, message, answer.text().c_str(), row.function, log);
      return true;
    }
    return AnswerStandardCall(connection, message, Object(path));
  }

 private:
  std::vector<MethodRow<Context>> rows_;
  std::vector<MethodDescription> descriptions_;
  std::vector<PropertyDescription> properties_;
  ReadFailure failure_;
};

}  // namespace kmard
