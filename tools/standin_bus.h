// What the two stand-in peers share: their bus name on the system bus, the
// end-of-run flag set by SIGTERM and SIGINT, and method replies.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus/dbus_ptr.h"

namespace kmard::standin {

// Connects privately to the system bus and becomes primary owner of name.
// Returns nullptr after printing why on standard error.
PrivateConnectionPtr ConnectAs(const char* program, const std::string& name);

// SIGTERM and SIGINT set the flag that Stopping() reads.
void CatchStopSignals();
bool Stopping();

// Replies to call with one string, one uint32 or nothing; then flushes.
void ReplyText(DBusConnection* connection, DBusMessage* call, const std::string& text);
void ReplyNumber(DBusConnection* connection, DBusMessage* call, uint32_t number);
void ReplyEmpty(DBusConnection* connection, DBusMessage* call);
void ReplyUnknownMethod(DBusConnection* connection, DBusMessage* call);

// Calls answered a while after they came, as a busy peer answers them: the
// program goes on reading (and recording) meanwhile.
class LateAnswers {
 public:
  // answer(call) runs once the monotonic time dueMs has come.
  void Add(int64_t dueMs, DBusMessage* call, std::function<void(DBusMessage*)> answer);
  // Answers those due at nowMs; returns how many ms the program may wait for
  // the next one (at most limitMs).
  int AnswerDue(int64_t nowMs, int limitMs);

 private:
  struct Late {
    int64_t dueMs;
    MessagePtr call;
    std::function<void(DBusMessage*)> answer;
  };
  std::vector<Late> late_;
};

}  // namespace kmard::standin
