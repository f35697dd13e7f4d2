#include "bus/presence.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

// Without a connection nothing can be sent (-1), but a name word that is no
// path element (its path is escaped), or a text that is not UTF-8, must fail the
// same way the other steps do instead of ending the process.
TEST(Presence, RefusesWhatTheBusCannotCarry) {
  const struct {
    const char* name;
    const char* version;
    int32_t status;
  } cases[] = {{"kmard", "v2_03r4", -1}, {"kmard_my-job", "", -1}, {"kmard_a.b", "", -1}, {"kmard", "v\xe9", -10}};
  for (const auto& c : cases) {
    BusContext context;
    context.name = c.name;
    context.version = c.version;
    EXPECT_EQ(c.status, ms32_SendHello(&context)) << c.name;
    EXPECT_EQ(c.status, ms32_SendGoodbye(&context)) << c.name;
  }
  EXPECT_EQ(-5, ms32_SendHello(nullptr));
}

}  // namespace
}  // namespace kmard
