// A process's bus record and the naming scheme shared by the services of the device.
#pragma once
#include <dbus/dbus.h>

#include <cstdint>
#include <string>

#include "common/bus_names.h"

namespace kmard {

struct BusContext {
  DBusConnection* connection = nullptr;  // borrowed; its owner is the process
  std::string name;                      // name word, at most 127 characters
  std::string version;
  std::string info;
  std::string description;
  int32_t watchdogInterval = 0;
  std::string watchdogCommand;
};

// Longest time a blocking call to another service may take: well below the
// period of the watchdog triggers, so a silent peer cannot stop them.
constexpr int kBusCallTimeoutMs = 2000;

// Connects to the system bus and requests "kyr.vel.<name>".
// Returns 0 (primary owner), -5 (no context), -9 (no bus), -10 (name not owned).
// reason, when given, receives why a -9 or -10 came about.
int32_t ms32_DBusConnect(BusContext* context, std::string* reason = nullptr);

}  // namespace kmard
