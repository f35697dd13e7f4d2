#include "bus/answer.h"

#include <string>

#include "bus/dbus_ptr.h"
#include "common/status.h"

namespace kmard {
namespace {

std::string Cut(std::string text) {
  if (text.size() > Answer::kMaxErrorLength) text.resize(Answer::kMaxErrorLength);
  return text;
}

}  // namespace

Answer Answer::Error(const char* function, const std::string& reason) {
  return LoggedText(std::string("ERROR: ") + function + ": " + reason);
}

Answer Answer::QuietError(const char* function, const std::string& reason) {
  return Answer(Cut(std::string("ERROR: ") + function + ": " + reason));
}

Answer Answer::LoggedText(const std::string& text) { return Answer(Cut(text), true); }

void LogAnswer(Logger& log, const Answer& answer) {
  // Every error answer is one a caller brought about: only a flood is bounded.
  if (answer.logged()) log.WriteCaused(LogLevel::kError, answer.text());
}

int32_t SendAnswerText(DBusConnection* connection, DBusMessage* call, const char* text, const char* function,
                       Logger& log) {
  MessagePtr reply(dbus_message_new_method_return(call));
  // libdbus aborts the process on a text that is not UTF-8 instead of refusing it.
  if (!reply || !dbus_validate_utf8(text, nullptr) ||
      !dbus_message_append_args(reply.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
    log.Caused(LogLevel::kError, "%s: Error appending the answer string", function);
    return kStatusBusError;
  }
  if (connection == nullptr || !dbus_connection_send(connection, reply.get(), nullptr)) {
    log.Caused(LogLevel::kError, "%s: Error sending the answer", function);
    return kStatusBusError;
  }
  dbus_connection_flush(connection);
  return kStatusOk;
}

}  // namespace kmard
