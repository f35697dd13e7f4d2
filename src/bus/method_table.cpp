/*
 * Reads a method call's arguments one by one against a row's signature and rules, turns read
 * failures into getter-named answer texts, and matches calls to table rows. ReadArgs drives
 * ReadNext with one cursor across the arguments and stops at the first failure; PendingReply sends
 * a deferred answer at most once.
 */
#include "bus/method_table.h"

#include <cstring>

namespace kmard {
namespace {

// One answer text for each pair of argument type and read outcome.
struct ReadText {
  char type;
  ArgRead result;
  const char* text;
};

// Each argument type is read by its getter, whose name the caller reads in the answer.
// The byte getter never reads a first argument: it has no no-arguments text of its own.
constexpr ReadText kReadTexts[] = {
    {'s', ArgRead::kNoArguments, "ERROR: ms32_GetDBusStringValue: DBUS message has no arguments"},
    {'s', ArgRead::kNoMore, "ERROR: ms32_GetDBusStringValue: No more arguments available"},
    {'s', ArgRead::kWrongType, "ERROR: ms32_GetDBusStringValue: Wrong argument type"},
    {'s', ArgRead::kTooLong, "ERROR: ms32_GetDBusStringValue: String Value to large"},
    {'u', ArgRead::kNoArguments, "ERROR: ms32_GetDBusU32Value: DBUS message has no arguments"},
    {'u', ArgRead::kNoMore, "ERROR: ms32_GetDBusU32Value: No more arguments available"},
    {'u', ArgRead::kWrongType, "ERROR: ms32_GetDBusU32Value: Wrong argument type"},
    {'y', ArgRead::kNoArguments, "ERROR: ms32_GetDBusU8Value: No more arguments available"},
    {'y', ArgRead::kNoMore, "ERROR: ms32_GetDBusU8Value: No more arguments available"},
    {'y', ArgRead::kWrongType, "ERROR: ms32_GetDBusU8Value: Wrong argument type"},
};

bool Same(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// Moves the cursor to the next argument (the first when first) and reads it as type.
ArgRead ReadNext(DBusMessage* message, DBusMessageIter* cursor, bool first, char type, uint32_t capacity, Arg* arg) {
  // The first argument starts the cursor and later ones advance it: an empty message fails at once
  // as kNoArguments, a short one later as kNoMore.
  if (first ? !dbus_message_iter_init(message, cursor) : !dbus_message_iter_next(cursor)) {
    return first ? ArgRead::kNoArguments : ArgRead::kNoMore;
  }
  // The type must equal the signature character; nothing is converted.
  if (dbus_message_iter_get_arg_type(cursor) != type) return ArgRead::kWrongType;
  if (type == DBUS_TYPE_STRING) {
    const char* text = nullptr;
    dbus_message_iter_get_basic(cursor, &text);
    // A string of capacity characters or more is refused: with the default 256, at most 255 fit.
    if (strlen(text) >= capacity) return ArgRead::kTooLong;
    arg->text = text;
  } else if (type == DBUS_TYPE_BYTE) {
    unsigned char byte = 0;
    dbus_message_iter_get_basic(cursor, &byte);
    arg->number = byte;
  } else {
    dbus_uint32_t number = 0;
    dbus_message_iter_get_basic(cursor, &number);
    arg->number = number;
  }
  return ArgRead::kOk;
}

}  // namespace

std::string ArgReadText(char type, ArgRead result) {
  for (const ReadText& entry : kReadTexts) {
    // The first match wins; a pair without an entry, such as kOk or a too-long 'u', gives "".
    if (entry.type == type && entry.result == result) return entry.text;
  }
  return "";
}

std::optional<Answer> ReadArgs(DBusMessage* message, const char* signature, const std::vector<ArgRule>& rules,
                               ReadFailure failure, Args* args) {
  DBusMessageIter cursor;
  for (size_t index = 0; signature[index] != '\0'; ++index) {
    const char type = signature[index];
    // Arguments beyond the rules get the default rule: capacity 256 and no check.
    const ArgRule rule = index < rules.size() ? rules[index] : ArgRule{};
    Arg arg;
    const ArgRead read = ReadNext(message, &cursor, index == 0, type, rule.capacity, &arg);
    if (read != ArgRead::kOk) {
      if (failure == ReadFailure::kAnswer) return Answer::LoggedText(ArgReadText(type, read));
      // With kToHandler the failure text is kept and the arguments read before it stay in args for
      // the handler.
      args->set_failure(ArgReadText(type, read));
      return std::nullopt;
    }
    // A refused rule answers at once in either mode, and its argument is not stored.
    if (rule.check != nullptr && !rule.check(arg)) return Answer::Error(args->function(), rule.reason);
    args->values().push_back(std::move(arg));
  }
  // No answer: every argument was read and accepted, or a read failure was passed on to the
  // handler.
  return std::nullopt;
}

void PendingReply::Send(const Answer& answer, Logger& log) {
  // After the first Send the call is gone, so any later Send does nothing.
  if (!call_) return;
  LogAnswer(log, answer);
  SendAnswerText(connection_, call_.get(), answer.text().c_str(), function_, log);
  call_.reset();
}

bool MatchesMethod(DBusMessage* message, const MethodDescription& method) {
  // A missing interface or member never matches, since Same rejects null.
  return dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
         Same(dbus_message_get_interface(message), method.interface) &&
         Same(dbus_message_get_member(message), method.member);
}

}  // namespace kmard
