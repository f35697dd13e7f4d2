#include "bus/introspection.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

const MethodDescription kMethods[] = {
    {"kyr.vel.x", "Put", "sy", "s"},
    {"kyr.vel.x", "Size", "", "u"},
    {"kyr.vel.y", "Ask", "a{sv}", ""},
};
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
  EXPECT_NE(std::string::npos, xml.find("<node>\n" + x)) << xml;
  EXPECT_NE(std::string::npos, xml.find("<interface name=\"org.freedesktop.DBus.Introspectable\">"));
  EXPECT_NE(std::string::npos, xml.find("<method name=\"Ping\">\n  </method>"));
  EXPECT_EQ(xml.size() - 8, xml.rfind("</node>\n"));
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
