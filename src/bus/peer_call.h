// A method call to a peer service (the supervisor, the data service) that the
// caller's loop waits for among everything else it serves: the reply is taken
// when the loop reads it, and the wait ends at the library's default reply
// timeout, on which a peer may rely, at a deadline the loop keeps itself.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>

#include "bus/blocking_call.h"
#include "bus/dbus_ptr.h"

namespace kmard {

// libdbus's default reply timeout (DBUS_TIMEOUT_USE_DEFAULT).
constexpr int64_t kPeerCallTimeoutMs = 25000;

// What a blocking call gets in the reply's place once the timeout has passed:
// libdbus's own text of its timeout error.
extern const char* const kNoReplyText;

class PeerCall {
 public:
  PeerCall() = default;
  PeerCall(PeerCall&& other) noexcept = default;
  PeerCall& operator=(PeerCall&& other) noexcept;
  PeerCall(const PeerCall&) = delete;
  PeerCall& operator=(const PeerCall&) = delete;
  // A call still waiting is given up: a reply that comes later is not taken.
  ~PeerCall() { GiveUp(); }

  // Sends call on connection with a reply expected, the wait counted from
  // nowMs. A call that could not be sent is done at once (kNotSent, or
  // kNoPendingCall on a connection that is closing).
  static PeerCall Send(DBusConnection* connection, MessagePtr call, int64_t nowMs);

  // Takes message when it is this call's reply or error reply: true then.
  bool TakeReply(DBusMessage* message);
  // Ends the wait once nowMs has reached the deadline, with the library's
  // timeout error in the reply's place (as a blocking call would have it).
  void Expire(int64_t nowMs);

  bool waiting() const { return pending_ != nullptr; }
  // The monotonic time (ms) by which Expire has to be called (-1: not waiting).
  int64_t deadlineMs() const { return waiting() ? deadline_ : -1; }
  // How the call ended, once it is no longer waiting.
  const StringReply& reply() const { return reply_; }
  // Whether it ended by the timeout: the peer may still act on the call.
  bool timedOut() const { return timedOut_; }

 private:
  void GiveUp();

  PendingCallPtr pending_;
  dbus_uint32_t serial_ = 0;
  int64_t deadline_ = -1;
  StringReply reply_;
  bool timedOut_ = false;
};

}  // namespace kmard
