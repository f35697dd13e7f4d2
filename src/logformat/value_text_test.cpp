/*
 * Checks the text that DatasetBuffer writes for each value against snprintf of the same value,
 * then checks the buffer's overflow counting and the dataset time stamps. Each number case gets
 * one shared static buffer through Buffer(), which is cleared on every call, so a case sees only
 * its own text. The float test covers edge values and 20000 pseudo-random bit patterns. The time
 * stamp test runs with TZ set to UTC and then puts the caller's TZ back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "logformat/dataset_buffer.h"
#include "logformat/dataset_timestamp.h"

namespace kmard {
namespace {

// Reads exactly Length() bytes, so the comparison does not depend on a terminating zero in the
// buffer.
std::string Text(const DatasetBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Length()); }

std::string Printf(const char* format, double v) {
  char text[128];
  snprintf(text, sizeof text, format, v);
  return text;
}

DatasetBuffer& Buffer() {
  static DatasetBuffer buffer;
  buffer.Clear();
  return buffer;
}

TEST(ValueText, FloatsComeOutAsPrintfFixedSixDecimals) {
  // Zeros and NaNs of both signs, halves at the sixth decimal, the smallest denormal, the float
  // limits, a value past float's integer precision and both infinities.
  const float table[] = {0.0f,
                         -0.0f,
                         1.0f,
                         21.5f,
                         -3.25f,
                         0.0000005f,
                         0.0000015f,
                         2.5e-7f,
                         123456.789f,
                         1e-45f,
                         3.4028235e38f,
                         -3.4028235e38f,
                         16777217.0f,
                         0.1f,
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN()};
  for (float f : table) {
    DatasetBuffer& b = Buffer();
    b.PutFixed6(f);
    EXPECT_EQ(Printf("%f", f), Text(b)) << "bits of " << f;
  }
  // A spread of bit patterns over the whole range of finite floats.
  uint32_t bits = 12345;
  for (int i = 0; i < 20000; ++i) {
    // Linear congruential step modulo 2^32; NaN patterns are skipped.
    bits = bits * 1664525u + 1013904223u;
    float f;
    memcpy(&f, &bits, sizeof f);
    if (std::isnan(f)) continue;
    DatasetBuffer& b = Buffer();
    b.PutFixed6(f);
    // ASSERT stops at the first mismatch, so a broken writer does not report thousands of
    // failures.
    ASSERT_EQ(Printf("%f", f), Text(b)) << "bits " << bits;
  }
}

template <typename T>
std::string Printed(const char* format, T v) {
  char text[32];
  snprintf(text, sizeof text, format, v);
  return text;
}

TEST(ValueText, IntegersAndIdsComeOutAsPrintfForms) {
  // Each writer against the printf form it stands for.
  const struct {
    // Each form casts the int64_t value to the width its writer takes, so 4294967295 and INT32_MIN
    // fit in one table.
    const char* name;
    void (*put)(DatasetBuffer&, int64_t);
    std::string (*printed)(int64_t);
    std::vector<int64_t> values;
  } forms[] = {
      {"unsigned",
       [](DatasetBuffer& b, int64_t v) { b.PutUnsigned(static_cast<uint32_t>(v)); },
       [](int64_t v) { return Printed("%u", static_cast<unsigned>(v)); },
       {0, 9, 10, 255, 65535, 4294967295}},
      {"signed",
       [](DatasetBuffer& b, int64_t v) { b.PutSigned(static_cast<int32_t>(v)); },
       [](int64_t v) { return Printed("%d", static_cast<int>(v)); },
       {0, -1, -128, 32767, INT32_MIN, INT32_MAX}},
      {"id",
       [](DatasetBuffer& b, int64_t v) { b.PutHex2(static_cast<uint32_t>(v)); },
       [](int64_t v) { return Printed("%02x", static_cast<unsigned>(v)); },
       {0, 1, 15, 16, 255, 256, 4095, 70000}},
  };
  // For the id form, values above 255 check that two digits are a minimum width, as with %02x: 256
  // prints 100.
  for (const auto& form : forms) {
    for (int64_t v : form.values) {
      DatasetBuffer& b = Buffer();
      form.put(b, v);
      EXPECT_EQ(form.printed(v), Text(b)) << form.name << " " << v;
    }
  }
}

// kMaxLength - 2 bytes plus "12" fill the buffer exactly, so TooLarge stays false; the 8
// characters of 1.000000 are then counted in Length but not stored, and the last stored byte is
// still the '2'.
TEST(ValueText, BufferCountsBeyondItsCapacityWithoutWriting) {
  DatasetBuffer& b = Buffer();
  std::string block(DatasetBuffer::kMaxLength - 2, 'a');
  b.Put(block.data(), block.size());
  b.PutUnsigned(12);
  EXPECT_FALSE(b.TooLarge());
  b.PutFixed6(1.0f);
  EXPECT_TRUE(b.TooLarge());
  EXPECT_EQ(DatasetBuffer::kMaxLength + 8, b.Length());
  EXPECT_EQ('2', static_cast<char>(b.Data()[DatasetBuffer::kMaxLength - 1]));
}

// Milliseconds are tv_usec / 1000 without leading zeros: 5000 us gives 5, and 123999 gives 123.
TEST(DatasetTimestamp, LocalTimeWithMillisecondsWithoutLeadingZeros) {
  const char* savedTz = getenv("TZ");
  const std::string saved = savedTz != nullptr ? savedTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    timeval when;
    const char* text;
  } cases[] = {
      {{1796366000, 5000}, "04.12.26 06:33:20:5"},
      {{1796366000, 123999}, "04.12.26 06:33:20:123"},
      {{1796366001, 0}, "04.12.26 06:33:21:0"},
      {{0, 999000}, "01.01.70 00:00:00:999"},
  };
  for (const Case& c : cases) {
    // One extra byte for the terminating zero; the return value is the length without it.
    char text[kDatasetTimestampLength + 1];
    EXPECT_EQ(strlen(c.text), FormatDatasetTimestamp(c.when, text));
    EXPECT_STREQ(c.text, text);
  }
  // TZ is restored, or removed if it was unset, so later tests in this process see the caller's
  // zone.
  if (savedTz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The boundary second itself and every second before it give 0; the second after it gives 1.
TEST(DatasetTimestamp, SecondsSince2000AreZeroBeforeIt) {
  EXPECT_EQ(0u, SecondsSince2000(0));
  EXPECT_EQ(0u, SecondsSince2000(946684799));
  EXPECT_EQ(0u, SecondsSince2000(946684800));
  EXPECT_EQ(1u, SecondsSince2000(946684801));
}

}  // namespace
}  // namespace kmard
