// The one-string answer of every bus method, and how it goes out.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>
#include <string>

namespace kmard {

// What a handler hands back: the text of the answer. The daemon's error answers
// hold at most 255 characters, as a caller's buffer of 256 expects.
class Answer {
 public:
  static constexpr size_t kMaxErrorLength = 255;

  static Answer Ok() { return Answer("OK"); }
  // The text as it is (any length).
  static Answer Text(std::string text) { return Answer(std::move(text)); }
  // "ERROR: <function>: <reason>", cut to 255 characters and logged.
  static Answer Error(const char* function, const std::string& reason);
  // The same, not logged: a reason the caller is told but the log does not need.
  static Answer QuietError(const char* function, const std::string& reason);
  // A whole error text, cut to 255 characters and logged.
  static Answer LoggedText(const std::string& text);

  const std::string& text() const { return text_; }

 private:
  explicit Answer(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Sends text as the one string of the method return to call and flushes.
// Returns 0, or -9 after logging "%d: <function>: Error appending the answer string"
// or "%d: <function>: Error sending the answer".
int32_t SendAnswerText(DBusConnection* connection, DBusMessage* call, const char* text, const char* function);

}  // namespace kmard
