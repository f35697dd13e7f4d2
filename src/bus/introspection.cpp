#include "bus/introspection.h"

#include <cstring>

#include "bus/dbus_ptr.h"

namespace kmard {
namespace {

constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
constexpr const char* kPeer = "org.freedesktop.DBus.Peer";

const MethodDescription kStandardMethods[] = {
    {kIntrospectable, "Introspect", "", "s"},
    {kPeer, "Ping", "", ""},
    {kPeer, "GetMachineId", "", "s"},
};

bool Same(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

void AppendArgs(std::string& xml, const char* signature, const char* direction) {
  DBusSignatureIter it;
  if (signature == nullptr || *signature == '\0') return;
  dbus_signature_iter_init(&it, signature);
  do {
    char* type = dbus_signature_iter_get_signature(&it);
    xml += std::string("   <arg type=\"") + type + "\" direction=\"" + direction + "\"/>\n";
    dbus_free(type);
  } while (dbus_signature_iter_next(&it));
}

void AppendInterfaces(std::string& xml, const MethodDescription* methods, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Methods of one interface stand together in a table.
    if (i == 0 || !Same(methods[i].interface, methods[i - 1].interface)) {
      if (i != 0) xml += " </interface>\n";
      xml += std::string(" <interface name=\"") + methods[i].interface + "\">\n";
    }
    xml += std::string("  <method name=\"") + methods[i].member + "\">\n";
    AppendArgs(xml, methods[i].in, "in");
    AppendArgs(xml, methods[i].out, "out");
    xml += "  </method>\n";
  }
  if (count != 0) xml += " </interface>\n";
}

bool HasInterface(const ObjectDescription& object, const char* interface) {
  for (const MethodDescription& m : kStandardMethods) {
    if (Same(m.interface, interface)) return true;
  }
  for (size_t i = 0; i < object.count; ++i) {
    if (Same(object.methods[i].interface, interface)) return true;
  }
  return false;
}

void Send(DBusConnection* connection, DBusMessage* reply) {
  if (reply == nullptr) return;
  MessagePtr owned(reply);
  dbus_connection_send(connection, reply, nullptr);
  dbus_connection_flush(connection);
}

void ReplyText(DBusConnection* connection, DBusMessage* call, const char* text) {
  DBusMessage* reply = dbus_message_new_method_return(call);
  if (reply != nullptr && !dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
    dbus_message_unref(reply);
    return;
  }
  Send(connection, reply);
}

void ReplyError(DBusConnection* connection, DBusMessage* call, const char* name, const std::string& text) {
  Send(connection, dbus_message_new_error(call, name, text.c_str()));
}

}  // namespace

std::string IntrospectionXml(const ObjectDescription& object, const std::string& path) {
  std::string xml =
      "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n";
  const std::string own = object.path;
  if (path == own) {
    AppendInterfaces(xml, object.methods, object.count);
    AppendInterfaces(xml, kStandardMethods, sizeof kStandardMethods / sizeof kStandardMethods[0]);
  } else {
    // A path above the object names the next element towards it.
    const std::string prefix = path == "/" ? "/" : path + "/";
    if (own.compare(0, prefix.size(), prefix) == 0) {
      const std::string child = own.substr(prefix.size(), own.find('/', prefix.size()) - prefix.size());
      xml += " <node name=\"" + child + "\"/>\n";
    }
  }
  xml += "</node>\n";
  return xml;
}

bool AnswerStandardCall(DBusConnection* connection, DBusMessage* message, const ObjectDescription& object) {
  if (connection == nullptr || dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  if (dbus_message_get_no_reply(message)) return true;  // nothing executed, nothing to answer
  const char* interface = dbus_message_get_interface(message);
  const char* member = dbus_message_get_member(message);
  const bool introspectable = interface == nullptr || Same(interface, kIntrospectable);
  const bool peer = interface == nullptr || Same(interface, kPeer);
  if (introspectable && Same(member, "Introspect")) {
    const char* path = dbus_message_get_path(message);
    ReplyText(connection, message, IntrospectionXml(object, path != nullptr ? path : "/").c_str());
  } else if (peer && Same(member, "Ping")) {
    Send(connection, dbus_message_new_method_return(message));
  } else if (peer && Same(member, "GetMachineId")) {
    BusError error;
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
  return true;
}

}  // namespace kmard
