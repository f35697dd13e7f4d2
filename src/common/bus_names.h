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

// "/kyr/vel/%s/Object". A word that is no valid path element (a job name with
// '-' or '.') is escaped: every byte outside [A-Za-z0-9_] becomes '_' and two
// lower-case hex digits, an empty word "_". The result is always a valid path,
// so every name that gives a valid bus name also gives a usable object path.
std::string ObjectPathOf(const std::string& nameWord);

// The escaped form of a path element used by ObjectPathOf.
std::string EscapedPathElement(const std::string& element);

// "kyr.vel.kmard.job_<escaped job name>": the second name of a job process, below
// the daemon's, so that the bus policy can open the daemon and its jobs without
// opening every other service of the device. Every byte outside [A-Za-z0-9]
// becomes '_' and two lower-case hex digits, so different jobs give different
// names; a name that would be longer than a bus name may be keeps its first 230
// characters and gets the name's 32-bit FNV-1a hash. Always a valid bus name.
std::string JobPolicyNameOf(const std::string& jobName);

// A well-known bus name: at most 255 characters, two or more non-empty elements
// of [A-Za-z0-9_-] separated by '.', none beginning with a digit.
bool IsValidBusName(const std::string& name);

// "/" or '/'-separated non-empty elements of [A-Za-z0-9_].
bool IsValidObjectPath(const std::string& path);

}  // namespace kmard
