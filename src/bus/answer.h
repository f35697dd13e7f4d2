// The one-string answer of every bus method, and how it goes out.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>
#include <string>

#include "common/logger.h"

namespace kmard {

// What a handler hands back: the text of the answer. The daemon's error answers
// hold at most 255 characters, as a caller's buffer of 256 expects.
class Answer {
 public:
  static constexpr size_t kMaxErrorLength = 255;

  static Answer Ok() { return Answer("OK"); }
  // The text as it is (any length).
  static Answer Text(std::string text) { return Answer(std::move(text)); }
  // "ERROR: <function>: <reason>", cut to 255 characters, to be logged.
  static Answer Error(const char* function, const std::string& reason);
  // The same, not logged: a reason the caller is told but the log does not need.
  static Answer QuietError(const char* function, const std::string& reason);
  // A whole error text, cut to 255 characters, to be logged.
  static Answer LoggedText(const std::string& text);
  // No answer now: the handler took the call (Args::Later) and answers it when
  // its work is done.
  static Answer Later() {
    Answer answer("");
    answer.later_ = true;
    return answer;
  }

  const std::string& text() const { return text_; }
  // Whether the answer goes into the log when it is sent.
  bool logged() const { return logged_; }
  bool later() const { return later_; }

 private:
  explicit Answer(std::string text, bool logged = false) : text_(std::move(text)), logged_(logged) {}
  std::string text_;
  bool logged_ = false;
  bool later_ = false;
};

// Logs an answer that is to be logged, as an error line a caller caused: its
// line is capped per text.
void LogAnswer(Logger& log, const Answer& answer);

// Sends text as the one string of the method return to call and flushes.
// Returns 0, or -9 after logging "<pid>: <function>: Error appending the answer string"
// or "<pid>: <function>: Error sending the answer".
int32_t SendAnswerText(DBusConnection* connection, DBusMessage* call, const char* text, const char* function,
                       Logger& log);

}  // namespace kmard
