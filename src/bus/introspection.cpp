/*
 * Builds D-Bus introspection XML from tables of method and property descriptions, and answers the
 * standard Introspectable, Peer and Properties calls for one described object. AnswerStandardCall
 * and AnswerPropertiesCall are the entry points: each first decides whether the message is theirs,
 * then replies through the shared Send, ReplyText and ReplyError helpers or reports that it left
 * the message alone. Property values come from a caller-supplied reader and are packed as variants
 * by AppendVariant, with Finish closing or abandoning every opened container. IntrospectionXml
 * lists the object's own tables first, then the standard ones, grouping members by interface.
 */
#include "bus/introspection.h"

#include <cstdio>
#include <cstring>

#include "bus/dbus_ptr.h"

namespace kmard {
namespace {

constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
constexpr const char* kPeer = "org.freedesktop.DBus.Peer";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The standard methods every described object lists and answers; HasInterface counts their two
// interfaces as present on every object, and Ping needs no names because it takes and returns
// nothing.
const MethodDescription kStandardMethods[] = {
    {kIntrospectable, "Introspect", "", "s", "xml_data"},
    {kPeer, "Ping", "", ""},
    {kPeer, "GetMachineId", "", "s", "machine_uuid"},
};

// Listed for objects with properties only.
const MethodDescription kPropertiesMethods[] = {
    {kProperties, "Get", "ss", "v", "interface_name property_name value"},
    {kProperties, "GetAll", "s", "a{sv}", "interface_name props"},
    {kProperties, "Set", "ssv", "", "interface_name property_name value"},
};

// A null on either side never matches, so a message without an interface or member matches no
// entry.
bool Same(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// Takes the next blank-separated word of names; "" when none is left.
std::string NextName(const char*& names) {
  // A null names (a table row without names) yields "" for every argument, so all its arguments go
  // unnamed.
  if (names == nullptr) return "";
  while (*names == ' ') ++names;
  const char* start = names;
  while (*names != '\0' && *names != ' ') ++names;
  return std::string(start, names);
}

void AppendArgs(std::string& xml, const char* signature, const char* direction, const char*& names) {
  DBusSignatureIter it;
  // An empty or null signature adds no arg lines, as for Ping.
  if (signature == nullptr || *signature == '\0') return;
  // The iterator steps over complete types, so "a{sv}" yields one argument, not four.
  dbus_signature_iter_init(&it, signature);
  do {
    // The signature of the current complete type comes back newly allocated and is released by
    // dbus_free below.
    char* type = dbus_signature_iter_get_signature(&it);
    const std::string name = NextName(names);
    xml += "   <arg ";
    if (!name.empty()) xml += "name=\"" + name + "\" ";
    xml += std::string("type=\"") + type + "\" direction=\"" + direction + "\"/>\n";
    dbus_free(type);
  } while (dbus_signature_iter_next(&it));
}

void AppendMethod(std::string& xml, const MethodDescription& method) {
  // One cursor is shared by the in and out arguments, so out names continue after the in names: in
  // "sy", out "s" with "job mechanism answer" names the out argument "answer".
  const char* names = method.names;
  xml += std::string("  <method name=\"") + method.member + "\">\n";
  AppendArgs(xml, method.in, "in", names);
  AppendArgs(xml, method.out, "out", names);
  xml += "  </method>\n";
}

void AppendProperty(std::string& xml, const PropertyDescription& property) {
  // Every property is listed read-only; a constant one announces "const" for EmitsChangedSignal,
  // any other "false", meaning no PropertiesChanged signal is sent.
  xml += std::string("  <property name=\"") + property.name + "\" type=\"" + property.type +
         "\" access=\"read\">\n"
         "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"" +
         (property.constant ? "const" : "false") + "\"/>\n  </property>\n";
}

// Each interface once, in the order of first appearance: its methods, then its properties.
void AppendInterfaces(std::string& xml, const MethodDescription* methods, size_t count,
                      const PropertyDescription* properties = nullptr, size_t propertyCount = 0) {
  // Duplicates are found by comparing the strings, not the pointers.
  std::vector<const char*> interfaces;
  const auto note = [&interfaces](const char* name) {
    for (const char* known : interfaces) {
      if (Same(known, name)) return;
    }
    interfaces.push_back(name);
  };
  // Method interfaces are noted before property interfaces, so an interface with properties only
  // (kyr.vel.z in the tests) comes after every method interface.
  for (size_t i = 0; i < count; ++i) note(methods[i].interface);
  for (size_t i = 0; i < propertyCount; ++i) note(properties[i].interface);
  for (const char* interface : interfaces) {
    xml += std::string(" <interface name=\"") + interface + "\">\n";
    for (size_t i = 0; i < count; ++i) {
      if (Same(methods[i].interface, interface)) AppendMethod(xml, methods[i]);
    }
    for (size_t i = 0; i < propertyCount; ++i) {
      if (Same(properties[i].interface, interface)) AppendProperty(xml, properties[i]);
    }
    xml += " </interface>\n";
  }
}

// An interface counts as present when a standard method, one of the object's methods or one of its
// properties names it, or when it is Properties and the object has properties.
bool HasInterface(const ObjectDescription& object, const char* interface) {
  for (const MethodDescription& m : kStandardMethods) {
    if (Same(m.interface, interface)) return true;
  }
  for (size_t i = 0; i < object.count; ++i) {
    if (Same(object.methods[i].interface, interface)) return true;
  }
  for (size_t i = 0; i < object.propertyCount; ++i) {
    if (Same(object.properties[i].interface, interface)) return true;
  }
  return object.propertyCount != 0 && Same(interface, kProperties);
}

void Send(DBusConnection* connection, DBusMessage* reply) {
  // A null reply, from a failed allocation, sends nothing.
  if (reply == nullptr) return;
  // Send owns the reply from here: its reference is released when the function returns.
  MessagePtr owned(reply);
  dbus_connection_send(connection, reply, nullptr);
  // Flushing blocks until the outgoing queue is written, so the answer has left before the
  // function returns.
  dbus_connection_flush(connection);
}

void ReplyText(DBusConnection* connection, DBusMessage* call, const char* text) {
  DBusMessage* reply = dbus_message_new_method_return(call);
  // If the string cannot be appended the reply is dropped and the caller gets no answer; a null
  // reply falls through to Send, which ignores it.
  if (reply != nullptr && !dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
    dbus_message_unref(reply);
    return;
  }
  Send(connection, reply);
}

void ReplyError(DBusConnection* connection, DBusMessage* call, const char* name, const std::string& text) {
  Send(connection, dbus_message_new_error(call, name, text.c_str()));
}

// Text the bus carries: valid UTF-8 as it is, otherwise every byte above 0x7f
// written as \xhh (a file name or log line may hold any bytes).
std::string BusText(const std::string& text) {
  // Valid UTF-8 is returned unchanged; only invalid text is rewritten.
  if (dbus_validate_utf8(text.c_str(), nullptr)) return text;
  std::string out;
  for (unsigned char c : text) {
    // Bytes below 0x80, quotes included, are kept as they are.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char escape[5];
      // The byte 0xe9 becomes the four characters \xe9; the five-byte buffer holds those and the
      // terminator.
      snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  return out;
}

bool AppendText(DBusMessageIter* iter, const std::string& text) {
  // Every text goes through BusText first, since a D-Bus string must be valid UTF-8.
  const std::string valid = BusText(text);
  const char* value = valid.c_str();
  // The string is appended by the address of its char pointer, not by the pointer itself.
  return dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &value);
}

// Closes container inside parent when ok, abandons it otherwise; returns ok.
bool Finish(DBusMessageIter* parent, DBusMessageIter* container, bool ok) {
  // Closing writes the container into the parent; abandoning drops it, and either way the parent
  // can still be closed or abandoned in turn.
  if (ok) return dbus_message_iter_close_container(parent, container);
  dbus_message_iter_abandon_container(parent, container);
  return false;
}

// Appends value into iter as a variant of its type.
bool AppendVariant(DBusMessageIter* iter, const PropertyValue& value) {
  DBusMessageIter variant;
  // The variant's contained signature comes from PropertyValueType, so it always matches the
  // alternative appended below.
  if (!dbus_message_iter_open_container(iter, DBUS_TYPE_VARIANT, PropertyValueType(value), &variant)) return false;
  bool ok = true;
  if (const auto* text = std::get_if<std::string>(&value)) {
    ok = AppendText(&variant, *text);
  } else if (const auto* number = std::get_if<uint32_t>(&value)) {
    const dbus_uint32_t n = *number;
    ok = dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &n);
  } else if (const auto* wide = std::get_if<uint64_t>(&value)) {
    const dbus_uint64_t n = *wide;
    ok = dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT64, &n);
  } else if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
    DBusMessageIter array;
    ok = dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
    if (ok) {
      // ok ends the loop at the first failed append; Finish then abandons the array.
      for (size_t i = 0; ok && i < texts->size(); ++i) ok = AppendText(&array, (*texts)[i]);
      ok = Finish(&variant, &array, ok);
    }
  } else if (const auto* lines = std::get_if<std::vector<TimedText>>(&value)) {
    DBusMessageIter array;
    ok = dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(ts)", &array);
    if (ok) {
      for (size_t i = 0; ok && i < lines->size(); ++i) {
        const dbus_uint64_t time = (*lines)[i].time;
        DBusMessageIter entry;
        // Each entry is a struct of the time, then the text; a failed append abandons that struct,
        // ends the loop, and the array is abandoned after it.
        ok = dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry) &&
             Finish(&array, &entry,
                    dbus_message_iter_append_basic(&entry, DBUS_TYPE_UINT64, &time) &&
                        AppendText(&entry, (*lines)[i].text));
      }
      ok = Finish(&variant, &array, ok);
    }
  }
  // The variant is closed or abandoned on every path once opened, including when ok is false.
  return Finish(iter, &variant, ok);
}

// The object's property interface/name; an empty interface names any.
const PropertyDescription* FindProperty(const ObjectDescription& object, const char* interface, const char* name) {
  for (size_t i = 0; i < object.propertyCount; ++i) {
    const PropertyDescription& property = object.properties[i];
    // interface is dereferenced, so it must not be null; with an empty interface the first
    // property in table order with that name wins.
    if ((*interface == '\0' || Same(property.interface, interface)) && Same(property.name, name)) return &property;
  }
  return nullptr;
}

// The error for a property that is not found: the interface is unknown, or it has no such property.
void ReplyNoProperty(DBusConnection* connection, DBusMessage* call, const ObjectDescription& object,
                     const char* interface, const char* name) {
  // An empty interface, or one the object has, answers UnknownProperty; only a named interface the
  // object lacks answers UnknownInterface.
  if (*interface != '\0' && !HasInterface(object, interface)) {
    ReplyError(connection, call, DBUS_ERROR_UNKNOWN_INTERFACE,
               std::string("No interface \"") + interface + "\" on this object");
  } else {
    ReplyError(connection, call, DBUS_ERROR_UNKNOWN_PROPERTY,
               std::string("No property \"") + name + "\" in interface \"" + interface + "\"");
  }
}

void AnswerGet(DBusConnection* connection, DBusMessage* call, const ObjectDescription& object,
               const PropertyReader& read) {
  const char* interface = nullptr;
  const char* name = nullptr;
  // The caller has already checked the signature is "ss", so both strings are present and no error
  // object is needed.
  dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  const PropertyDescription* property = FindProperty(object, interface, name);
  // read is called only for a property that exists.
  if (property == nullptr) return ReplyNoProperty(connection, call, object, interface, name);
  MessagePtr reply(dbus_message_new_method_return(call));
  DBusMessageIter iter;
  if (reply != nullptr) dbus_message_iter_init_append(reply.get(), &iter);
  // A failed allocation or a value that cannot be packed answers NoMemory; the partly built reply
  // is released by its owner on return.
  if (reply == nullptr || !AppendVariant(&iter, read(*property))) {
    return ReplyError(connection, call, DBUS_ERROR_NO_MEMORY, "The value could not be put into the answer");
  }
  // release hands the reply's reference to Send, which sends and then releases it.
  Send(connection, reply.release());
}

void AnswerGetAll(DBusConnection* connection, DBusMessage* call, const ObjectDescription& object,
                  const PropertyReader& read) {
  const char* interface = nullptr;
  dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID);
  // A named interface the object lacks answers UnknownInterface, the only branch ReplyNoProperty
  // can take here; a known interface without properties, such as Peer, gets an empty dictionary.
  if (*interface != '\0' && !HasInterface(object, interface)) {
    return ReplyNoProperty(connection, call, object, interface, "");
  }
  MessagePtr reply(dbus_message_new_method_return(call));
  DBusMessageIter iter, dict;
  bool ok = reply != nullptr;
  if (ok) dbus_message_iter_init_append(reply.get(), &iter);
  if (!ok || !dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &dict)) {
    return ReplyError(connection, call, DBUS_ERROR_NO_MEMORY, "The values could not be put into the answer");
  }
  // ok ends the loop at the first failed entry; Finish below then abandons the dictionary and
  // NoMemory is answered.
  for (size_t i = 0; ok && i < object.propertyCount; ++i) {
    const PropertyDescription& property = object.properties[i];
    if (*interface != '\0' && !Same(property.interface, interface)) continue;
    DBusMessageIter entry;
    ok = dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
         Finish(&dict, &entry,
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &property.name) &&
                    AppendVariant(&entry, read(property)));
  }
  if (!Finish(&iter, &dict, ok)) {
    return ReplyError(connection, call, DBUS_ERROR_NO_MEMORY, "The values could not be put into the answer");
  }
  Send(connection, reply.release());
}

void AnswerSet(DBusConnection* connection, DBusMessage* call, const ObjectDescription& object) {
  const char* interface = nullptr;
  const char* name = nullptr;
  DBusMessageIter iter;
  // The signature "ssv" was checked before, so the first two arguments are strings; the value
  // itself is never read.
  dbus_message_iter_init(call, &iter);
  dbus_message_iter_get_basic(&iter, &interface);
  dbus_message_iter_next(&iter);
  dbus_message_iter_get_basic(&iter, &name);
  if (FindProperty(object, interface, name) == nullptr)
    return ReplyNoProperty(connection, call, object, interface, name);
  // A property that exists is refused too, since every listed property is read-only; nothing is
  // ever changed.
  ReplyError(connection, call, DBUS_ERROR_PROPERTY_READ_ONLY, std::string("Property \"") + name + "\" is read-only");
}

}  // namespace

const char* PropertyValueType(const PropertyValue& value) {
  // Indexed by the variant's alternative index, so this list must stay in the order of
  // PropertyValue: string, 32-bit, 64-bit, string list, TimedText list.
  static const char* const kTypes[] = {"s", "u", "t", "as", "a(ts)"};
  return kTypes[value.index()];
}

std::string IntrospectionXml(const ObjectDescription& object, const std::string& path) {
  std::string xml =
      "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n";
  const std::string own = object.path;
  // On the exact path: the object's own interfaces, then the standard ones, then Properties only
  // when the object has properties, each call grouping only its own table.
  if (path == own) {
    AppendInterfaces(xml, object.methods, object.count, object.properties, object.propertyCount);
    AppendInterfaces(xml, kStandardMethods, sizeof kStandardMethods / sizeof kStandardMethods[0]);
    if (object.propertyCount != 0) {
      AppendInterfaces(xml, kPropertiesMethods, sizeof kPropertiesMethods / sizeof kPropertiesMethods[0]);
    }
  } else {
    // A path above the object names the next element towards it.
    const std::string prefix = path == "/" ? "/" : path + "/";
    // Only a whole-element prefix names a child: "/kyr/ve" gives "/kyr/ve/", which
    // "/kyr/vel/x/Object" does not start with, so the node stays empty; a path below the object is
    // longer and never matches.
    if (own.compare(0, prefix.size(), prefix) == 0) {
      // The child runs to the next slash, or to the end when find gives npos, since the huge
      // length is clipped: prefix "/kyr/vel/" gives "x", prefix "/kyr/vel/x/" gives "Object".
      const std::string child = own.substr(prefix.size(), own.find('/', prefix.size()) - prefix.size());
      xml += " <node name=\"" + child + "\"/>\n";
    }
  }
  xml += "</node>\n";
  return xml;
}

bool AnswerPropertiesCall(DBusConnection* connection, DBusMessage* message, const ObjectDescription& object,
                          const PropertyReader& read) {
  // false lets the caller go on; Properties on an object without properties then gets
  // UnknownInterface from AnswerStandardCall, since HasInterface does not count it.
  if (connection == nullptr || object.propertyCount == 0 ||
      dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL ||
      !Same(dbus_message_get_interface(message), kProperties)) {
    return false;
  }
  // A call that wants no reply is taken as handled, and nothing is sent.
  if (dbus_message_get_no_reply(message)) return true;  // reading changes nothing; Set is refused anyway
  const char* member = dbus_message_get_member(message);
  for (const MethodDescription& method : kPropertiesMethods) {
    if (!Same(member, method.member)) continue;
    // Checking the exact signature first lets AnswerGet, AnswerGetAll and AnswerSet read their
    // arguments unchecked; Get with a single string answers InvalidArgs naming "ss".
    if (!dbus_message_has_signature(message, method.in)) {
      ReplyError(connection, message, DBUS_ERROR_INVALID_ARGS,
                 std::string(member) + " takes arguments of the types \"" + method.in + "\"");
    } else if (Same(member, "Get")) {
      AnswerGet(connection, message, object, read);
    } else if (Same(member, "GetAll")) {
      AnswerGetAll(connection, message, object, read);
    } else {
      // Only Set is left in the table at this point.
      AnswerSet(connection, message, object);
    }
    return true;
  }
  // A member missing from the table, or no member at all, answers UnknownMethod.
  ReplyError(
      connection, message, DBUS_ERROR_UNKNOWN_METHOD,
      std::string("No method \"") + (member != nullptr ? member : "") + "\" with interface \"" + kProperties + "\"");
  return true;
}

bool AnswerStandardCall(DBusConnection* connection, DBusMessage* message, const ObjectDescription& object) {
  // Signals, replies and errors are left alone and return false.
  if (connection == nullptr || dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  if (dbus_message_get_no_reply(message)) return true;  // nothing executed, nothing to answer
  const char* interface = dbus_message_get_interface(message);
  const char* member = dbus_message_get_member(message);
  // A call without an interface may name a method of either standard interface.
  const bool introspectable = interface == nullptr || Same(interface, kIntrospectable);
  const bool peer = interface == nullptr || Same(interface, kPeer);
  if (introspectable && Same(member, "Introspect")) {
    const char* path = dbus_message_get_path(message);
    // A call without a path is introspected as the root.
    ReplyText(connection, message, IntrospectionXml(object, path != nullptr ? path : "/").c_str());
  } else if (peer && Same(member, "Ping")) {
    Send(connection, dbus_message_new_method_return(message));
  } else if (peer && Same(member, "GetMachineId")) {
    BusError error;
    // On failure the libdbus error text becomes the Failed answer; BusError frees it.
    char* id = dbus_try_get_local_machine_id(error.get());
    if (id == nullptr) {
      ReplyError(connection, message, DBUS_ERROR_FAILED, error.message());
    } else {
      ReplyText(connection, message, id);
      dbus_free(id);
    }
  } else if (interface != nullptr && !HasInterface(object, interface)) {
    ReplyError(connection, message, DBUS_ERROR_UNKNOWN_INTERFACE,
               std::string("No interface \"") + interface + "\" on this object");
  } else {
    ReplyError(connection, message, DBUS_ERROR_UNKNOWN_METHOD,
               std::string("No method \"") + (member != nullptr ? member : "") + "\" with interface \"" +
                   (interface != nullptr ? interface : "") + "\"");
  }
  // Every method call that reaches this point has been answered, or, wanting no reply, left
  // unanswered on purpose.
  return true;
}

}  // namespace kmard
