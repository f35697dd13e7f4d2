// The naming scheme the services of the device share on the bus, and the rules
// that bus names and object paths must meet. Free of libdbus, so that the job
// rules and the user tools check names exactly as the bus code builds them.
#pragma once
#include <string>

namespace kmard {

constexpr const char* kServicePrefix = "kyr.vel.";
constexpr const char* kDaemonInterface = "kyr.vel.kmard";
constexpr const char* kBroadcastInterface = "kyr.vel.broadcast";

// "kyr.vel.%s": bus name, and interface of the service's own methods.
std::string BusNameOf(const std::string& nameWord);

// "/kyr/vel/%s/Object"
std::string ObjectPathOf(const std::string& nameWord);

// A well-known bus name: at most 255 characters, two or more non-empty elements
// of [A-Za-z0-9_-] separated by '.', none beginning with a digit.
bool IsValidBusName(const std::string& name);

// "/" or '/'-separated non-empty elements of [A-Za-z0-9_].
bool IsValidObjectPath(const std::string& path);

}  // namespace kmard
