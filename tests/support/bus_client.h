// A test's own connection to a private bus: calls methods, sends and collects signals.
#pragma once
#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus/dbus_ptr.h"

namespace kmard::test {

// One argument of a call or signal, typed as it goes on the bus.
using BusArg = std::variant<std::string, uint32_t, uint8_t, int32_t>;

struct Reply {
  bool error = false;  // an error reply (its name in text)
  std::string text;    // first string argument, or the error name
  std::vector<BusArg> args;
};

struct ReceivedSignal {
  std::string path;
  std::string interface;
  std::string member;
  std::vector<BusArg> args;  // string, uint32, byte and int32 arguments
};

class BusClient {
 public:
  explicit BusClient(const std::string& address);
  DBusConnection* connection() const { return connection_.get(); }
  std::string UniqueName() const;

  bool RequestName(const std::string& name, unsigned flags = DBUS_NAME_FLAG_DO_NOT_QUEUE);
  void AddMatch(const std::string& rule);

  // A method call (without interface when interface is empty); nothing when no
  // reply came within timeout. Every timeout and window here is scaled by TimeFactor().
  std::optional<Reply> Call(const std::string& destination, const std::string& path, const std::string& interface,
                            const std::string& member, const std::vector<BusArg>& args = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Calls interface/member on kyr.vel.kmard and returns its answer text ("" without reply).
  std::string CallDaemon(const std::string& member, const std::vector<BusArg>& args = {});

  void Emit(const std::string& path, const std::string& interface, const std::string& member,
            const std::vector<BusArg>& args = {});

  // Waits for the next signal with this interface and member (any when empty).
  std::optional<ReceivedSignal> WaitForSignal(const std::string& interface, const std::string& member,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Collects signals of interface/member arriving within window.
  std::vector<ReceivedSignal> CollectSignals(const std::string& interface, const std::string& member,
                                             std::chrono::milliseconds window);

 private:
  PrivateConnectionPtr connection_;
  std::vector<ReceivedSignal> pending_;
  void Pump(std::chrono::milliseconds wait);
};

void AppendArgs(DBusMessage* message, const std::vector<BusArg>& args);
std::vector<BusArg> ReadArgs(DBusMessage* message);

}  // namespace kmard::test
