// The standard interfaces every object of ours answers (Introspectable, Peer),
// and the standard error for a call that names nothing the object has.
#pragma once
#include <dbus/dbus.h>

#include <cstddef>
#include <string>

namespace kmard {

// One method of an object: its interface and name, and the D-Bus signatures of
// its arguments and its answer. The introspection data is built from a table of these.
struct MethodDescription {
  const char* interface;
  const char* member;
  const char* in;
  const char* out;
};

struct ObjectDescription {
  const char* path;
  const MethodDescription* methods;
  size_t count;
};

// The introspection document of path: the object's interfaces with their
// methods for the object's own path, the next node on the way for a path above
// it, an empty node otherwise.
std::string IntrospectionXml(const ObjectDescription& object, const std::string& path);

// For a method call that is not one of the object's own: answers Introspect,
// Ping and GetMachineId, and anything else with UnknownMethod (known interface
// or none) or UnknownInterface, at once. Signals and other messages are left
// alone. Returns true when it answered.
bool AnswerStandardCall(DBusConnection* connection, DBusMessage* message, const ObjectDescription& object);

}  // namespace kmard
