#include "bus/answer.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bus/dbus_ptr.h"
#include "common/diag_log.h"
#include "common/status.h"

namespace kmard {

void Answer::Set(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(text_, sizeof text_, format, args);
  va_end(args);
}

void Answer::Error(const char* function, const char* reasonFormat, ...) {
  char reason[kCapacity];
  va_list args;
  va_start(args, reasonFormat);
  vsnprintf(reason, sizeof reason, reasonFormat, args);
  va_end(args);
  Set("ERROR: %s: %s", function, reason);
  ms32_LogMsg(text_);
}

namespace {

struct GetterTexts {
  const char* noArguments;
  const char* noMore;
  const char* wrongType;
};

constexpr GetterTexts kU32Texts{"ERROR: ms32_GetDBusU32Value: DBUS message has no arguments",
                                "ERROR: ms32_GetDBusU32Value: No more arguments available",
                                "ERROR: ms32_GetDBusU32Value: Wrong argument type"};
constexpr GetterTexts kStringTexts{"ERROR: ms32_GetDBusStringValue: DBUS message has no arguments",
                                   "ERROR: ms32_GetDBusStringValue: No more arguments available",
                                   "ERROR: ms32_GetDBusStringValue: Wrong argument type"};
// The byte getter is only used after the first argument: no no-arguments text of its own.
constexpr GetterTexts kU8Texts{"ERROR: ms32_GetDBusU8Value: No more arguments available",
                               "ERROR: ms32_GetDBusU8Value: No more arguments available",
                               "ERROR: ms32_GetDBusU8Value: Wrong argument type"};

int32_t Fail(Answer* answer, const char* text) {
  answer->Set("%s", text);
  ms32_LogMsg(text);
  return kStatusBadArgument;
}

// Moves the cursor to the wanted argument and checks its type.
int32_t Position(DBusMessage* message, DBusMessageIter* cursor, int32_t position, int type, const GetterTexts& texts,
                 Answer* answer) {
  if (position == 0) {
    if (!dbus_message_iter_init(message, cursor)) return Fail(answer, texts.noArguments);
  } else if (!dbus_message_iter_next(cursor)) {
    return Fail(answer, texts.noMore);
  }
  if (dbus_message_iter_get_arg_type(cursor) != type) return Fail(answer, texts.wrongType);
  return kStatusOk;
}

}  // namespace

int32_t ms32_GetDBusU32Value(DBusMessage* message, DBusMessageIter* cursor, int32_t position, uint32_t* value,
                             Answer* answer) {
  if (message == nullptr || cursor == nullptr || value == nullptr || answer == nullptr) return kStatusBadArgument;
  int32_t status = Position(message, cursor, position, DBUS_TYPE_UINT32, kU32Texts, answer);
  if (status != kStatusOk) return status;
  dbus_uint32_t v = 0;
  dbus_message_iter_get_basic(cursor, &v);
  *value = v;
  return kStatusOk;
}

int32_t ms32_GetDBusStringValue(DBusMessage* message, DBusMessageIter* cursor, int32_t position, char* value,
                                uint32_t capacity, Answer* answer) {
  if (message == nullptr || cursor == nullptr || value == nullptr || answer == nullptr) return kStatusBadArgument;
  int32_t status = Position(message, cursor, position, DBUS_TYPE_STRING, kStringTexts, answer);
  if (status != kStatusOk) return status;
  const char* text = nullptr;
  dbus_message_iter_get_basic(cursor, &text);
  size_t length = strlen(text);
  if (length >= capacity) return Fail(answer, "ERROR: ms32_GetDBusStringValue: String Value to large");
  memcpy(value, text, length + 1);
  return kStatusOk;
}

int32_t ms32_GetDBusU8Value(DBusMessage* message, DBusMessageIter* cursor, int32_t position, uint8_t* value,
                            Answer* answer) {
  if (message == nullptr || cursor == nullptr || value == nullptr || answer == nullptr) return kStatusBadArgument;
  int32_t status = Position(message, cursor, position, DBUS_TYPE_BYTE, kU8Texts, answer);
  if (status != kStatusOk) return status;
  unsigned char v = 0;
  dbus_message_iter_get_basic(cursor, &v);
  *value = v;
  return kStatusOk;
}

int32_t SendAnswer(DBusConnection* connection, DBusMessage* call, const Answer& answer, const char* function) {
  return SendAnswerText(connection, call, answer.text(), function);
}

int32_t SendAnswerText(DBusConnection* connection, DBusMessage* call, const char* text, const char* function) {
  MessagePtr reply(dbus_message_new_method_return(call));
  // libdbus aborts the process on a text that is not UTF-8 instead of refusing it.
  if (!reply || !dbus_validate_utf8(text, nullptr) ||
      !dbus_message_append_args(reply.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
    LogFormatted("%d: %s: Error appending the answer string", getpid(), function);
    return kStatusBusError;
  }
  if (connection == nullptr || !dbus_connection_send(connection, reply.get(), nullptr)) {
    LogFormatted("%d: %s: Error sending the answer", getpid(), function);
    return kStatusBusError;
  }
  dbus_connection_flush(connection);
  return kStatusOk;
}

}  // namespace kmard
