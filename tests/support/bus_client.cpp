/*
 * Connects a test to a private bus through libdbus and converts between BusArg values and message
 * arguments with AppendArgs and ReadArgs, which Call, Emit and Pump share. Call sends a method
 * call and blocks for its reply. Signals that arrive meanwhile stay queued on the connection until
 * Pump moves them into pending_. WaitForSignal and CollectSignals search pending_ and remove what
 * they return, and their timeouts pass through Scaled.
 */
#include "support/bus_client.h"

#include <stdexcept>

#include "support/process.h"

namespace kmard::test {

// Arguments go on one by one in vector order. dbus_message_append_args takes the address of each
// value, which for a string is the address of its char pointer.
void AppendArgs(DBusMessage* message, const std::vector<BusArg>& args) {
  for (const BusArg& a : args) {
    if (auto s = std::get_if<std::string>(&a)) {
      const char* p = s->c_str();
      dbus_message_append_args(message, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
    } else if (auto u = std::get_if<uint32_t>(&a)) {
      dbus_uint32_t v = *u;
      dbus_message_append_args(message, DBUS_TYPE_UINT32, &v, DBUS_TYPE_INVALID);
    } else if (auto y = std::get_if<uint8_t>(&a)) {
      unsigned char v = *y;
      dbus_message_append_args(message, DBUS_TYPE_BYTE, &v, DBUS_TYPE_INVALID);
    } else if (auto i = std::get_if<int32_t>(&a)) {
      dbus_int32_t v = *i;
      dbus_message_append_args(message, DBUS_TYPE_INT32, &v, DBUS_TYPE_INVALID);
    }
  }
}

// Arguments of any other type are skipped, so indexes in the result can differ from the message's
// own order. A message with no arguments gives an empty vector.
std::vector<BusArg> ReadArgs(DBusMessage* message) {
  std::vector<BusArg> args;
  DBusMessageIter it;
  if (!dbus_message_iter_init(message, &it)) return args;
  do {
    switch (dbus_message_iter_get_arg_type(&it)) {
      case DBUS_TYPE_STRING: {
        const char* s;
        dbus_message_iter_get_basic(&it, &s);
        // The string belongs to the message and is copied before the message is freed.
        args.emplace_back(std::string(s));
        break;
      }
      case DBUS_TYPE_UINT32: {
        dbus_uint32_t v;
        dbus_message_iter_get_basic(&it, &v);
        args.emplace_back(static_cast<uint32_t>(v));
        break;
      }
      case DBUS_TYPE_BYTE: {
        unsigned char v;
        dbus_message_iter_get_basic(&it, &v);
        args.emplace_back(static_cast<uint8_t>(v));
        break;
      }
      case DBUS_TYPE_INT32: {
        dbus_int32_t v;
        dbus_message_iter_get_basic(&it, &v);
        args.emplace_back(static_cast<int32_t>(v));
        break;
      }
      default:
        break;
    }
  } while (dbus_message_iter_next(&it));
  return args;
}

BusClient::BusClient(const std::string& address) {
  BusError error;
  // A private connection must be registered with the bus before names or match rules can be used.
  // A failure in either step throws with the bus error text.
  connection_.reset(dbus_connection_open_private(address.c_str(), error.get()));
  if (!connection_ || !dbus_bus_register(connection_.get(), error.get())) {
    throw std::runtime_error(std::string("cannot connect to test bus: ") + error.message());
  }
  // A disconnect must not end the test process.
  dbus_connection_set_exit_on_disconnect(connection_.get(), FALSE);
}

std::string BusClient::UniqueName() const { return dbus_bus_get_unique_name(connection_.get()); }

// Only becoming primary owner counts. With the default DO_NOT_QUEUE, a name held by someone else
// gives false.
bool BusClient::RequestName(const std::string& name, unsigned flags) {
  BusError error;
  return dbus_bus_request_name(connection_.get(), name.c_str(), flags, error.get()) ==
         DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
}

void BusClient::AddMatch(const std::string& rule) {
  BusError error;
  dbus_bus_add_match(connection_.get(), rule.c_str(), error.get());
  // Passing an error object makes the call wait for the bus's answer, so a refused rule throws
  // here.
  if (error.IsSet()) throw std::runtime_error(std::string("match rule refused: ") + error.message());
}

std::optional<Reply> BusClient::Call(const std::string& destination, const std::string& path,
                                     const std::string& interface, const std::string& member,
                                     const std::vector<BusArg>& args, std::chrono::milliseconds timeout) {
  MessagePtr call(dbus_message_new_method_call(destination.c_str(), path.c_str(),
                                               interface.empty() ? nullptr : interface.c_str(), member.c_str()));
  AppendArgs(call.get(), args);
  DBusPendingCall* raw = nullptr;
  // The scaled timeout goes to libdbus in milliseconds. A failed send, or no pending call, gives
  // nothing, just like a missing reply.
  if (!dbus_connection_send_with_reply(connection_.get(), call.get(), &raw,
                                       static_cast<int>(Scaled(timeout).count())) ||
      raw == nullptr) {
    return std::nullopt;
  }
  PendingCallPtr pending(raw);
  // Flushing first makes the call leave before the wait starts.
  dbus_connection_flush(connection_.get());
  // Signals arriving meanwhile stay queued on the connection for later waits.
  dbus_pending_call_block(pending.get());
  MessagePtr reply(dbus_pending_call_steal_reply(pending.get()));
  if (!reply) return std::nullopt;
  Reply r;
  r.args = ReadArgs(reply.get());
  if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
    // libdbus answers with NoReply itself when the timeout runs out, and that is turned into
    // nothing. Any other error comes back with error set and its name in text.
    if (std::string(dbus_message_get_error_name(reply.get())) == DBUS_ERROR_NO_REPLY) return std::nullopt;
    r.error = true;
    r.text = dbus_message_get_error_name(reply.get());
  } else if (!r.args.empty() && std::holds_alternative<std::string>(r.args[0])) {
    r.text = std::get<std::string>(r.args[0]);
  }
  return r;
}

std::string BusClient::CallDaemon(const std::string& member, const std::vector<BusArg>& args) {
  auto reply = Call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", member, args);
  // An error reply yields its error name; a missing reply yields "".
  return reply ? reply->text : "";
}

void BusClient::Emit(const std::string& path, const std::string& interface, const std::string& member,
                     const std::vector<BusArg>& args) {
  MessagePtr signal(dbus_message_new_signal(path.c_str(), interface.c_str(), member.c_str()));
  AppendArgs(signal.get(), args);
  dbus_connection_send(connection_.get(), signal.get(), nullptr);
  dbus_connection_flush(connection_.get());
}

void BusClient::Pump(std::chrono::milliseconds wait) {
  // Waits at most the given time for I/O, then takes every queued message. Unrequested calls,
  // replies and errors are dropped, and signals are kept in arrival order.
  dbus_connection_read_write(connection_.get(), static_cast<int>(wait.count()));
  while (DBusMessage* raw = dbus_connection_pop_message(connection_.get())) {
    MessagePtr message(raw);
    if (dbus_message_get_type(raw) != DBUS_MESSAGE_TYPE_SIGNAL) continue;
    ReceivedSignal s;
    s.path = dbus_message_get_path(raw) ? dbus_message_get_path(raw) : "";
    s.interface = dbus_message_get_interface(raw) ? dbus_message_get_interface(raw) : "";
    s.member = dbus_message_get_member(raw) ? dbus_message_get_member(raw) : "";
    s.args = ReadArgs(raw);
    pending_.push_back(std::move(s));
  }
}

std::optional<ReceivedSignal> BusClient::WaitForSignal(const std::string& interface, const std::string& member,
                                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  for (;;) {
    // Searches already collected signals before the deadline check, so a match there is returned
    // even after the deadline. Only the first match is removed, and the others stay for later
    // waits.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if ((interface.empty() || it->interface == interface) && (member.empty() || it->member == member)) {
        ReceivedSignal s = *it;
        pending_.erase(it);
        return s;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Pumps in 20 ms steps, so the wait may run up to about 20 ms past its deadline.
    Pump(std::chrono::milliseconds(20));
  }
}

std::vector<ReceivedSignal> BusClient::CollectSignals(const std::string& interface, const std::string& member,
                                                      std::chrono::milliseconds window) {
  auto deadline = std::chrono::steady_clock::now() + Scaled(window);
  while (std::chrono::steady_clock::now() < deadline) Pump(std::chrono::milliseconds(20));
  std::vector<ReceivedSignal> out;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if ((interface.empty() || it->interface == interface) && (member.empty() || it->member == member)) {
      out.push_back(*it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace kmard::test
