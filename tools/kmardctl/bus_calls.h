// kmardctl's side of the bus: its own private connection to the system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set), method calls with typed arguments that
// wait for the single answer text, and the bus daemon's name queries.
#pragma once
#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus/dbus_ptr.h"
#include "bus/introspection.h"

namespace kmard::ctl {

// One argument as it goes on the bus: string, uint32 or byte.
using BusValue = std::variant<std::string, uint32_t, uint8_t>;

// What came back from a call.
struct CallResult {
  // Why there was no answer text: it decides the message and the exit status.
  enum class Failure { kNone, kTimeout, kDenied, kAbsent, kOther };
  bool answered = false;  // a method return whose first argument is a string
  std::string text;       // that string; otherwise why there was none
  Failure failure = Failure::kNone;
  std::string destination;  // the bus name called
};

class BusSession {
 public:
  // Connects; connected() tells whether that worked, error() why not.
  explicit BusSession(std::chrono::milliseconds timeout);
  bool connected() const { return connection_ != nullptr; }
  const std::string& error() const { return error_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  CallResult Call(const std::string& destination, const std::string& path, const std::string& interface,
                  const std::string& member, const std::vector<BusValue>& args);
  // A method of the daemon (kyr.vel.kmard).
  CallResult CallDaemon(const std::string& member, const std::vector<BusValue>& args);
  // A method of a job process (kyr.vel.kmard_<job>, interface kyr.vel.method).
  CallResult CallJob(const std::string& job, const std::string& member, const std::vector<BusValue>& args);
  // The daemon's properties (org.freedesktop.DBus.Properties.GetAll of its
  // interface) into values; answered once the daemon answered: an error answer
  // leaves values empty and its name and text in text. Values of other types
  // than "s", "u", "t", "as" and "a(ts)" are passed over.
  CallResult DaemonProperties(std::map<std::string, PropertyValue>& values);

  // Every name on the bus; nothing when the bus daemon did not answer.
  std::optional<std::vector<std::string>> ListNames();
  // Whether name has an owner; nothing when the bus daemon did not answer.
  std::optional<bool> NameHasOwner(const std::string& name);
  // Broadcasts WhoIsThere and waits for the HELLO whose first argument is nameWord;
  // returns its four texts.
  std::optional<std::vector<std::string>> WhoIsThere(const std::string& nameWord);

 private:
  int TimeoutMs() const;
  PrivateConnectionPtr connection_;
  std::chrono::milliseconds timeout_;
  std::string error_;
};

// The job's bus name, "kyr.vel.kmard_<job>", or nothing when that is no valid bus name.
std::optional<std::string> JobBusName(const std::string& job);

}  // namespace kmard::ctl
