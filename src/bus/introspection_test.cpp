/*
 * Checks the introspection XML and the typing of property values: the layout of an object's own
 * interfaces, methods, argument names and properties, the standard interfaces placed after them,
 * the signature of each value alternative, and which child node a path above the object names.
 */
#include "bus/introspection.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

// Two interfaces in table order; the rows give no names, so every argument goes unnamed.
const MethodDescription kMethods[] = {
    {"kyr.vel.x", "Put", "sy", "s"},
    {"kyr.vel.x", "Size", "", "u"},
    {"kyr.vel.y", "Ask", "a{sv}", ""},
};
// The count 3 must match the three rows of kMethods.
const ObjectDescription kObject{"/kyr/vel/x/Object", kMethods, 3};

TEST(Introspection, ObjectPathListsInterfacesMethodsAndArguments) {
  const std::string xml = IntrospectionXml(kObject, "/kyr/vel/x/Object");
  const std::string x =
      " <interface name=\"kyr.vel.x\">\n"
      "  <method name=\"Put\">\n"
      "   <arg type=\"s\" direction=\"in\"/>\n"
      "   <arg type=\"y\" direction=\"in\"/>\n"
      "   <arg type=\"s\" direction=\"out\"/>\n"
      "  </method>\n"
      "  <method name=\"Size\">\n"
      "   <arg type=\"u\" direction=\"out\"/>\n"
      "  </method>\n"
      " </interface>\n"
      " <interface name=\"kyr.vel.y\">\n"
      "  <method name=\"Ask\">\n"
      "   <arg type=\"a{sv}\" direction=\"in\"/>\n"
      "  </method>\n"
      " </interface>\n";
  // The object's own interfaces come directly after the opening node, before any standard
  // interface.
  EXPECT_NE(std::string::npos, xml.find("<node>\n" + x)) << xml;
  EXPECT_NE(std::string::npos, xml.find("<interface name=\"org.freedesktop.DBus.Introspectable\">"));
  // Ping takes and returns nothing, so its method element holds no arg lines.
  EXPECT_NE(std::string::npos, xml.find("<method name=\"Ping\">\n  </method>"));
  // "</node>\n" is eight characters, so this shows the document ends with the closing node and
  // nothing after it.
  EXPECT_EQ(xml.size() - 8, xml.rfind("</node>\n"));
}

// Names go with the arguments in order, in then out; properties follow the
// methods of their interface, or stand in one of their own, and bring the
// Properties interface along.
TEST(Introspection, ArgumentNamesAndPropertiesAreListed) {
  const MethodDescription methods[] = {
      {"kyr.vel.x", "Put", "sy", "s", "job mechanism answer"},
      {"kyr.vel.x", "Bare", "u", "", nullptr},
  };
  const PropertyDescription properties[] = {
      {"kyr.vel.x", "Version", "s", true},
      {"kyr.vel.z", "Errors", "a(ts)", false},
  };
  // The kyr.vel.x property follows that interface's methods; kyr.vel.z has only a property and
  // gets its own element after it.
  const ObjectDescription object{"/o", methods, 2, properties, 2};
  const std::string xml = IntrospectionXml(object, "/o");
  const std::string expected =
      "<node>\n"
      " <interface name=\"kyr.vel.x\">\n"
      "  <method name=\"Put\">\n"
      "   <arg name=\"job\" type=\"s\" direction=\"in\"/>\n"
      "   <arg name=\"mechanism\" type=\"y\" direction=\"in\"/>\n"
      "   <arg name=\"answer\" type=\"s\" direction=\"out\"/>\n"
      "  </method>\n"
      "  <method name=\"Bare\">\n"
      "   <arg type=\"u\" direction=\"in\"/>\n"
      "  </method>\n"
      "  <property name=\"Version\" type=\"s\" access=\"read\">\n"
      "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>\n"
      "  </property>\n"
      " </interface>\n"
      " <interface name=\"kyr.vel.z\">\n"
      "  <property name=\"Errors\" type=\"a(ts)\" access=\"read\">\n"
      "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
      "  </property>\n"
      " </interface>\n";
  EXPECT_NE(std::string::npos, xml.find(expected)) << xml;
  // Get shows the names of kPropertiesMethods laid over the in and then the out arguments.
  EXPECT_NE(std::string::npos, xml.find("  <method name=\"Get\">\n"
                                        "   <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                                        "   <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                                        "   <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"))
      << xml;
  EXPECT_NE(std::string::npos, xml.find("<arg name=\"xml_data\" type=\"s\" direction=\"out\"/>"));
  // Without properties there is no Properties interface.
  EXPECT_EQ(std::string::npos, IntrospectionXml(kObject, kObject.path).find("org.freedesktop.DBus.Properties"));
}

TEST(Introspection, PropertyValuesGoOnTheBusAsTheirType) {
  const struct {
    PropertyValue value;
    const char* type;
  } cases[] = {
      {std::string("v"), "s"},
      {uint32_t{7}, "u"},
      {uint64_t{1} << 40, "t"},
      {std::vector<std::string>{"a"}, "as"},
      {std::vector<TimedText>{{1, "x"}}, "a(ts)"},
  };
  // Each alternative has its own signature, in the variant's order.
  for (const auto& c : cases) EXPECT_STREQ(c.type, PropertyValueType(c.value));
}

TEST(Introspection, PathsAboveTheObjectNameTheNextNode) {
  const struct {
    const char* path;
    const char* body;
  } cases[] = {{"/", " <node name=\"kyr\"/>\n"},
               {"/kyr/vel", " <node name=\"x\"/>\n"},
               {"/kyr/vel/x", " <node name=\"Object\"/>\n"},
               {"/kyr/ve", ""},
               {"/other", ""},
               {"/kyr/vel/x/Object/deeper", ""}};
  for (const auto& c : cases) {
    const std::string xml = IntrospectionXml(kObject, c.path);
    EXPECT_NE(std::string::npos, xml.find(std::string("<node>\n") + c.body + "</node>\n")) << c.path;
  }
}

}  // namespace
}  // namespace kmard
