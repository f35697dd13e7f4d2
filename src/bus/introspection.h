// The standard interfaces every object of ours answers (Introspectable, Peer,
// and Properties where it has properties), and the standard error for a call
// that names nothing the object has.
#pragma once
#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kmard {

// One method of an object: its interface and name, and the D-Bus signatures of
// its arguments and its answer. The introspection data is built from a table of these.
// names: one word per argument, those of in first, then those of out,
// separated by blanks (nullptr: the arguments go unnamed).
struct MethodDescription {
  const char* interface;
  const char* member;
  const char* in;
  const char* out;
  const char* names = nullptr;
};

// A read-only property of an object. constant: its value never changes while
// the process runs; otherwise it changes without a PropertiesChanged signal.
struct PropertyDescription {
  const char* interface;
  const char* name;
  const char* type;  // "s", "u", "t", "as" or "a(ts)"
  bool constant;
};

struct ObjectDescription {
  const char* path;
  const MethodDescription* methods;
  size_t count;
  const PropertyDescription* properties = nullptr;
  size_t propertyCount = 0;
};

// One entry of an "a(ts)" property: a time and a text.
struct TimedText {
  uint64_t time;
  std::string text;
  bool operator==(const TimedText& other) const { return time == other.time && text == other.text; }
};

// A property's value; the alternative goes on the bus as "s", "u", "t", "as"
// or "a(ts)", in that order.
using PropertyValue = std::variant<std::string, uint32_t, uint64_t, std::vector<std::string>, std::vector<TimedText>>;

// The D-Bus signature of a value's alternative.
const char* PropertyValueType(const PropertyValue& value);

// Reads the current value of one of the object's properties.
using PropertyReader = std::function<PropertyValue(const PropertyDescription& property)>;

// The introspection document of path: the object's interfaces with their
// methods for the object's own path, the next node on the way for a path above
// it, an empty node otherwise.
std::string IntrospectionXml(const ObjectDescription& object, const std::string& path);

// For a call of org.freedesktop.DBus.Properties: Get and GetAll answer from
// read; Set is refused with PropertyReadOnly; an unknown property answers
// UnknownProperty, an interface the object lacks UnknownInterface, arguments
// of the wrong types InvalidArgs. An empty interface name in GetAll names them
// all. Returns false (nothing sent) for any other message, and for every
// message when the object has no properties.
bool AnswerPropertiesCall(DBusConnection* connection, DBusMessage* message, const ObjectDescription& object,
                          const PropertyReader& read);

// For a method call that is not one of the object's own: answers Introspect,
// Ping and GetMachineId, and anything else with UnknownMethod (known interface
// or none) or UnknownInterface, at once. Signals and other messages are left
// alone. Returns true when it answered.
bool AnswerStandardCall(DBusConnection* connection, DBusMessage* message, const ObjectDescription& object);

}  // namespace kmard
