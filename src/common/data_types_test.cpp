/*
 * Checks type resolution against a table of type text, size text and expected id: prefix matches,
 * size mismatches and unusable input.
 */
#include "common/data_types.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

struct TypeCase {
  const char* type;
  const char* size;
  int32_t id;
};

// U with size 0 first matches UNKOWN, whose id 0 lets the walk go on. No later entry fits, so the
// result is 0.
TEST(DataTypeResolution, MatchesByPrefixAndSize) {
  const TypeCase cases[] = {
      {"UINT16", "2", 3},   {"UINT16", "4", 0},  {"UINT", "4", 5},        {"FLOAT", "4", 7},    {"STRING", "1", 9},
      {"STRING", "999", 9}, {"U", "0", 0},       {"UINT8", "2", 0},       {"SINT8", "1", 2},    {"AOBYTE", "17", 8},
      {"UINT8X", "1", 0},   {"UINT8", "257", 0}, {"UINT32", " 4", 5},     {"UINT32", "4x", 10}, {"UINT32", "", 10},
      {"", "4", 10},        {nullptr, "4", 10},  {"UINT32", nullptr, 10},
  };
  for (const TypeCase& c : cases) {
    EXPECT_EQ(c.id, ms32_GetDataTypeId(c.type, c.size))
        << (c.type ? c.type : "(none)") << " / " << (c.size ? c.size : "(none)");
  }
}

}  // namespace
}  // namespace kmard
