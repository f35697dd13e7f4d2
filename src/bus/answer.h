// Method arguments and the single-string answer of every bus method.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>

namespace kmard {

// The answer buffer of a handler: 256 characters. Whatever it holds when the
// handler finishes is sent as the answer; the argument getters write their
// error messages into it.
class Answer {
 public:
  static constexpr uint32_t kCapacity = 256;

  // Replaces the text (printf-style), cut to 255 characters.
  void Set(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Sets "ERROR: <function>: <reason>" and logs the same text.
  void Error(const char* function, const char* reasonFormat, ...) __attribute__((format(printf, 3, 4)));
  const char* text() const { return text_; }

 private:
  char text_[kCapacity] = "";
};

// Argument getters. position 0 reads the first argument and starts the cursor;
// any other value reads the argument after the one read last. Each returns 0 with
// the value delivered, or -5 after writing and logging its message into answer
// (without a message when message or answer is missing).
int32_t ms32_GetDBusU32Value(DBusMessage* message, DBusMessageIter* cursor, int32_t position, uint32_t* value,
                             Answer* answer);
int32_t ms32_GetDBusStringValue(DBusMessage* message, DBusMessageIter* cursor, int32_t position, char* value,
                                uint32_t capacity, Answer* answer);
int32_t ms32_GetDBusU8Value(DBusMessage* message, DBusMessageIter* cursor, int32_t position, uint8_t* value,
                            Answer* answer);

// Sends the answer as the one string of the method return to call and flushes.
// Returns 0, or -9 after logging "%d: <function>: Error appending the answer string"
// or "%d: <function>: Error sending the answer".
int32_t SendAnswer(DBusConnection* connection, DBusMessage* call, const Answer& answer, const char* function);
// The same for an answer text of any length.
int32_t SendAnswerText(DBusConnection* connection, DBusMessage* call, const char* text, const char* function);

}  // namespace kmard
