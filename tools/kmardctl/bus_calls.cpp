/*
 * Runs kmardctl's bus client over one private system-bus connection that BusSession opens in its
 * constructor; when that fails, connection_ stays null and error_ says why. Call builds a method
 * call from typed BusValue arguments, blocks up to the session timeout, and reduces the reply to
 * its first string argument or a classified failure through Unanswered. CallDaemon and CallJob
 * derive both the destination and the object path from one name word. DaemonProperties decodes a
 * GetAll dictionary through ValueIn. ListNames and NameHasOwner query the bus daemon, and
 * WhoIsThere broadcasts a signal, then reads the connection until a matching HELLO arrives or the
 * timeout runs out.
 */
#include "kmardctl/bus_calls.h"

#include <climits>

#include "bus/bus_context.h"
#include "common/job_rules.h"

namespace kmard::ctl {
namespace {

// Serves as both destination and interface for ListNames.
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusDaemonPath = "/org/freedesktop/DBus";

// Tries the variant's alternatives in order: string, then uint32, and otherwise the byte, the only
// one left. Returns false when libdbus cannot append.
bool Append(DBusMessageIter* iter, const BusValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    const char* data = text->c_str();
    return dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &data);
  }
  if (const auto* number = std::get_if<uint32_t>(&value)) {
    return dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT32, number);
  }
  return dbus_message_iter_append_basic(iter, DBUS_TYPE_BYTE, &std::get<uint8_t>(value));
}

// The string arguments of a message, in order, up to the first that is not one.
std::vector<std::string> Strings(DBusMessage* message) {
  std::vector<std::string> texts;
  DBusMessageIter iter;
  if (!dbus_message_iter_init(message, &iter)) return texts;
  do {
    if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) break;
    const char* text = nullptr;
    dbus_message_iter_get_basic(&iter, &text);
    texts.emplace_back(text);
  } while (dbus_message_iter_next(&iter));
  return texts;
}

// Why a call got no reply: the failure and its text.
void Unanswered(BusError& error, const std::string& destination, std::chrono::milliseconds timeout,
                CallResult& result) {
  result.failure = CallResult::Failure::kOther;
  if (!error.IsSet()) {
    result.text = "no reply";
  } else if (dbus_error_has_name(error.get(), DBUS_ERROR_NO_REPLY) ||
             dbus_error_has_name(error.get(), DBUS_ERROR_TIMEOUT)) {
    result.failure = CallResult::Failure::kTimeout;
    result.text = "no reply from " + destination + " within " + std::to_string(timeout.count()) + " ms";
  } else if (dbus_error_has_name(error.get(), DBUS_ERROR_SERVICE_UNKNOWN) ||
             dbus_error_has_name(error.get(), DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    result.failure = CallResult::Failure::kAbsent;
    result.text = destination + " is not on the bus";
  } else if (dbus_error_has_name(error.get(), DBUS_ERROR_ACCESS_DENIED)) {
    result.failure = CallResult::Failure::kDenied;
    result.text = error.message();
  } else {
    result.text = error.message();
  }
}

// The iterator must already be on a string; the type is not checked.
std::string TextAt(DBusMessageIter* iter) {
  const char* text = nullptr;
  dbus_message_iter_get_basic(iter, &text);
  return text;
}

// The value inside a variant, when it is of one of the types a property has.
std::optional<PropertyValue> ValueIn(DBusMessageIter* variantIter) {
  DBusMessageIter value;
  dbus_message_iter_recurse(variantIter, &value);
  char* signature = dbus_message_iter_get_signature(&value);
  // A null signature counts as empty, which matches no type and returns nothing.
  const std::string type = signature != nullptr ? signature : "";
  // The signature is allocated by libdbus and must be freed here.
  dbus_free(signature);
  if (type == "s") return TextAt(&value);
  if (type == "u") {
    dbus_uint32_t n = 0;
    dbus_message_iter_get_basic(&value, &n);
    return PropertyValue(uint32_t{n});
  }
  if (type == "t") {
    dbus_uint64_t n = 0;
    dbus_message_iter_get_basic(&value, &n);
    return PropertyValue(uint64_t{n});
  }
  if (type != "as" && type != "a(ts)") return std::nullopt;
  DBusMessageIter element;
  dbus_message_iter_recurse(&value, &element);
  std::vector<std::string> texts;
  std::vector<TimedText> lines;
  // Runs until the end of the array, so an empty array yields an empty vector of the array's kind.
  for (; dbus_message_iter_get_arg_type(&element) != DBUS_TYPE_INVALID; dbus_message_iter_next(&element)) {
    if (type == "as") {
      texts.push_back(TextAt(&element));
      continue;
    }
    // Each struct holds a uint64 time first, then a string text.
    DBusMessageIter field;
    dbus_uint64_t time = 0;
    dbus_message_iter_recurse(&element, &field);
    dbus_message_iter_get_basic(&field, &time);
    dbus_message_iter_next(&field);
    lines.push_back({time, TextAt(&field)});
  }
  if (type == "as") return PropertyValue(std::move(texts));
  return PropertyValue(std::move(lines));
}

}  // namespace

// Yields nothing when the name built from the job's word breaks the bus-name rules, so callers can
// refuse a job name before calling.
std::optional<std::string> JobBusName(const std::string& job) {
  const std::string name = BusNameOf(JobNameWord(job));
  if (!IsValidBusName(name)) return std::nullopt;
  return name;
}

BusSession::BusSession(std::chrono::milliseconds timeout) : timeout_(timeout) {
  BusError error;
  // A null result leaves connection_ null. error_ then takes libdbus's message, or a fixed text
  // when no error was set.
  connection_.reset(dbus_bus_get_private(DBUS_BUS_SYSTEM, error.get()));
  if (!connection_) {
    error_ = error.IsSet() ? error.message() : "no connection to the system bus";
    return;
  }
  // A lost bus is reported by the next call, not by ending the program.
  dbus_connection_set_exit_on_disconnect(connection_.get(), FALSE);
}

// libdbus takes an int timeout, so larger values are clamped: 3000000000 ms becomes 2147483647.
int BusSession::TimeoutMs() const { return timeout_.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout_.count()); }

// The result starts unanswered with kOther, and every early return keeps that. Only a reply whose
// first argument is a string sets answered and kNone.
CallResult BusSession::Call(const std::string& destination, const std::string& path, const std::string& interface,
                            const std::string& member, const std::vector<BusValue>& args) {
  CallResult result;
  result.destination = destination;
  result.failure = CallResult::Failure::kOther;
  MessagePtr call(dbus_message_new_method_call(destination.c_str(), path.c_str(), interface.c_str(), member.c_str()));
  if (!call) {
    result.text = "cannot build the call";
    return result;
  }
  DBusMessageIter iter;
  dbus_message_iter_init_append(call.get(), &iter);
  for (const BusValue& value : args) {
    if (!Append(&iter, value)) {
      result.text = "cannot append an argument";
      return result;
    }
  }
  BusError error;
  // An error reply from the callee also returns null with the error set, so it goes through
  // Unanswered as well.
  MessagePtr reply(dbus_connection_send_with_reply_and_block(connection_.get(), call.get(), TimeoutMs(), error.get()));
  if (!reply) {
    Unanswered(error, destination, timeout_, result);
    return result;
  }
  const std::vector<std::string> texts = Strings(reply.get());
  // A reply that starts with a non-string, such as a uint32, counts as carrying no text.
  if (texts.empty()) {
    result.text = "the reply of " + member + " carries no text";
    return result;
  }
  result.answered = true;
  result.failure = CallResult::Failure::kNone;
  // Only the first string is kept: ("ERROR", "x") gives "ERROR".
  result.text = texts[0];
  return result;
}

CallResult BusSession::CallDaemon(const std::string& member, const std::vector<BusValue>& args) {
  // The fixed word "kmard" gives both the bus name and the object path.
  return Call(BusNameOf("kmard"), ObjectPathOf("kmard"), kDaemonInterface, member, args);
}

CallResult BusSession::CallJob(const std::string& job, const std::string& member, const std::vector<BusValue>& args) {
  // The same word derived from the job feeds both the bus name and the path, so they always
  // correspond.
  const std::string word = JobNameWord(job);
  return Call(BusNameOf(word), ObjectPathOf(word), kJobInterface, member, args);
}

// Unlike Call, this separates the daemon never answering from the daemon answering with an error.
CallResult BusSession::DaemonProperties(std::map<std::string, PropertyValue>& values) {
  CallResult result;
  result.destination = BusNameOf("kmard");
  // Cleared first, so no return leaves entries from an earlier call.
  values.clear();
  MessagePtr call(dbus_message_new_method_call(result.destination.c_str(), ObjectPathOf("kmard").c_str(),
                                               "org.freedesktop.DBus.Properties", "GetAll"));
  const char* interface = kDaemonInterface;
  if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) {
    result.failure = CallResult::Failure::kOther;
    result.text = "cannot build the call";
    return result;
  }
  BusError error;
  MessagePtr reply(dbus_connection_send_with_reply_and_block(connection_.get(), call.get(), TimeoutMs(), error.get()));
  // These errors mean no answer came from the daemon; any other error name is the daemon's own
  // error reply.
  const bool transport = error.IsSet() && (dbus_error_has_name(error.get(), DBUS_ERROR_NO_REPLY) ||
                                           dbus_error_has_name(error.get(), DBUS_ERROR_TIMEOUT) ||
                                           dbus_error_has_name(error.get(), DBUS_ERROR_SERVICE_UNKNOWN) ||
                                           dbus_error_has_name(error.get(), DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                                           dbus_error_has_name(error.get(), DBUS_ERROR_ACCESS_DENIED) ||
                                           dbus_error_has_name(error.get(), DBUS_ERROR_DISCONNECTED));
  // Disconnected also takes this path, where Unanswered reports it as kOther with libdbus's text.
  if (!reply && (transport || !error.IsSet())) {
    Unanswered(error, result.destination, timeout_, result);
    return result;
  }
  // From here the daemon did answer. answered is true even for an error or malformed reply, and
  // failure stays at its default, kNone.
  result.answered = true;
  if (!reply) {
    // The daemon's own error answer (an older daemon without properties).
    result.text = std::string(error.get()->name) + ": " + error.message();
    return result;
  }
  DBusMessageIter iter, dict;
  // The signature check guarantees string keys and variant values, which TextAt and ValueIn rely
  // on.
  if (!dbus_message_has_signature(reply.get(), "a{sv}") || !dbus_message_iter_init(reply.get(), &iter)) {
    result.text = "the answer to GetAll is no dictionary of values";
    return result;
  }
  dbus_message_iter_recurse(&iter, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&dict, &entry);
    const std::string name = TextAt(&entry);
    dbus_message_iter_next(&entry);
    // Undecodable properties are skipped; a repeated name keeps its last value.
    if (std::optional<PropertyValue> value = ValueIn(&entry)) values[name] = std::move(*value);
  }
  return result;
}

// Every failure gives nothing; the error's details are discarded.
std::optional<std::vector<std::string>> BusSession::ListNames() {
  MessagePtr call(dbus_message_new_method_call(kBusDaemon, kBusDaemonPath, kBusDaemon, "ListNames"));
  if (!call) return std::nullopt;
  BusError error;
  MessagePtr reply(dbus_connection_send_with_reply_and_block(connection_.get(), call.get(), TimeoutMs(), error.get()));
  if (!reply) return std::nullopt;
  DBusMessageIter iter, names;
  if (!dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  std::vector<std::string> result;
  dbus_message_iter_recurse(&iter, &names);
  while (dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING) {
    const char* name = nullptr;
    dbus_message_iter_get_basic(&names, &name);
    result.emplace_back(name);
    dbus_message_iter_next(&names);
  }
  return result;
}

std::optional<bool> BusSession::NameHasOwner(const std::string& name) {
  BusError error;
  // An error gives nothing, so false is returned only when the bus daemon actually answered.
  const dbus_bool_t owned = dbus_bus_name_has_owner(connection_.get(), name.c_str(), error.get());
  if (error.IsSet()) return std::nullopt;
  return owned != 0;
}

std::optional<std::vector<std::string>> BusSession::WhoIsThere(const std::string& nameWord) {
  DBusConnection* connection = connection_.get();
  BusError error;
  // The match goes in before the broadcast, so a HELLO arriving right after sending is not missed;
  // it is never removed.
  dbus_bus_add_match(connection, "type='signal',interface='kyr.vel.broadcast',member='HELLO'", error.get());
  if (error.IsSet()) return std::nullopt;
  MessagePtr signal(dbus_message_new_signal(ObjectPathOf("kmardctl").c_str(), kBroadcastInterface, "WhoIsThere"));
  if (!signal || !dbus_connection_send(connection, signal.get(), nullptr)) return std::nullopt;
  // Flushing makes sure the broadcast has left before the waiting starts.
  dbus_connection_flush(connection);
  // One deadline covers the whole wait: timeout_ is the total, not the time allowed per read.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!dbus_connection_read_write(connection, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)))) {
      return std::nullopt;  // disconnected
    }
    while (MessagePtr message{dbus_connection_pop_message(connection)}) {
      // Messages other than HELLO are popped and discarded.
      if (!dbus_message_is_signal(message.get(), kBroadcastInterface, "HELLO")) continue;
      std::vector<std::string> texts = Strings(message.get());
      // HELLOs for other name words are ignored; the match returns all of its leading string
      // arguments.
      if (!texts.empty() && texts[0] == nameWord) return texts;
    }
  }
}

}  // namespace kmard::ctl
