#include "bus/answer.h"

#include <unistd.h>

#include <string>

#include "bus/dbus_ptr.h"
#include "common/diag_log.h"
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

Answer Answer::LoggedText(const std::string& text) {
  Answer answer(Cut(text));
  // Every error answer is one a caller brought about: its line is capped per text.
  LogCallerLine(answer.text_, answer.text_.c_str());
  return answer;
}

int32_t SendAnswerText(DBusConnection* connection, DBusMessage* call, const char* text, const char* function) {
  MessagePtr reply(dbus_message_new_method_return(call));
  // libdbus aborts the process on a text that is not UTF-8 instead of refusing it.
  if (!reply || !dbus_validate_utf8(text, nullptr) ||
      !dbus_message_append_args(reply.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
    LogCallerLine(std::string(function) + ": Error appending the answer string",
                  (std::to_string(getpid()) + ": " + function + ": Error appending the answer string").c_str());
    return kStatusBusError;
  }
  if (connection == nullptr || !dbus_connection_send(connection, reply.get(), nullptr)) {
    LogCallerLine(std::string(function) + ": Error sending the answer",
                  (std::to_string(getpid()) + ": " + function + ": Error sending the answer").c_str());
    return kStatusBusError;
  }
  dbus_connection_flush(connection);
  return kStatusOk;
}

}  // namespace kmard
