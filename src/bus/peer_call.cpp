/*
 * Tracks one method call whose reply the caller's own loop reads. Send queues the call and records
 * its serial and a deadline; TakeReply matches a message by its reply serial and stores its first
 * string; Expire ends the wait at the deadline. GiveUp cancels and drops the pending call, so
 * waiting() turns false at each of these ends.
 */
#include "bus/peer_call.h"

#include <utility>

namespace kmard {

const char* const kNoReplyText =
    "Did not receive a reply. Possible causes include: the remote application did not send a reply, the message "
    "bus security policy blocked the reply, the reply timeout expired, or the network connection was broken.";

// A call this object still waits for is cancelled before the other's state is taken over, so its
// pending call is not left behind uncancelled.
PeerCall& PeerCall::operator=(PeerCall&& other) noexcept {
  if (this != &other) {
    GiveUp();
    pending_ = std::move(other.pending_);
    serial_ = other.serial_;
    deadline_ = other.deadline_;
    reply_ = std::move(other.reply_);
    timedOut_ = other.timedOut_;
  }
  return *this;
}

PeerCall PeerCall::Send(DBusConnection* connection, MessagePtr call, int64_t nowMs) {
  PeerCall sent;
  DBusPendingCall* raw = nullptr;
  if (!call) {
    sent.reply_.end = CallEnd::kNotBuilt;
    return sent;
  }
  if (connection == nullptr ||
      !dbus_connection_send_with_reply(connection, call.get(), &raw, DBUS_TIMEOUT_USE_DEFAULT)) {
    sent.reply_.end = CallEnd::kNotSent;
    return sent;
  }
  if (raw == nullptr) {
    sent.reply_.end = CallEnd::kNoPendingCall;
    return sent;
  }
  sent.pending_.reset(raw);
  // The serial is read after sending because the library assigns it on send; TakeReply matches
  // replies against it.
  sent.serial_ = dbus_message_get_serial(call.get());
  // Example: nowMs 1000 gives a deadline of 26000.
  sent.deadline_ = nowMs + kPeerCallTimeoutMs;
  dbus_connection_flush(connection);
  return sent;
}

bool PeerCall::TakeReply(DBusMessage* message) {
  const int type = dbus_message_get_type(message);
  if (!waiting() || (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR) ||
      dbus_message_get_reply_serial(message) != serial_) {
    return false;
  }
  // The loop takes every message off the connection itself, the replies too:
  // libdbus never completes the pending call, which only leaves its table here.
  GiveUp();
  reply_ = FirstString(message);
  return true;
}

void PeerCall::Expire(int64_t nowMs) {
  if (!waiting() || nowMs < deadline_) return;
  GiveUp();
  reply_.end = CallEnd::kAnswered;
  reply_.text = kNoReplyText;
  timedOut_ = true;
}

void PeerCall::GiveUp() {
  if (!pending_) return;
  dbus_pending_call_cancel(pending_.get());
  pending_.reset();
}

}  // namespace kmard
