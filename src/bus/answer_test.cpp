#include "bus/answer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "bus/dbus_ptr.h"
#include "common/diag_log.h"

namespace kmard {
namespace {

MessagePtr Call() {
  return MessagePtr(
      dbus_message_new_method_call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", "CreateLogJob"));
}

void AppendString(DBusMessage* m, const std::string& s) {
  const char* p = s.c_str();
  dbus_message_append_args(m, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
}

TEST(Getters, ReadArgumentsInOrder) {
  MessagePtr m = Call();
  AppendString(m.get(), "trip");
  dbus_uint32_t u = 900;
  unsigned char y = 7;
  dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &u, DBUS_TYPE_BYTE, &y, DBUS_TYPE_INVALID);
  DBusMessageIter cursor;
  Answer answer;
  char name[256];
  uint32_t number = 0;
  uint8_t byte = 0;
  EXPECT_EQ(0, ms32_GetDBusStringValue(m.get(), &cursor, 0, name, sizeof name, &answer));
  EXPECT_EQ(0, ms32_GetDBusU32Value(m.get(), &cursor, 1, &number, &answer));
  EXPECT_EQ(0, ms32_GetDBusU8Value(m.get(), &cursor, 1, &byte, &answer));
  EXPECT_STREQ("trip", name);
  EXPECT_EQ(900u, number);
  EXPECT_EQ(7u, byte);
  EXPECT_STREQ("", answer.text());
}

enum class Getter { kU32, kU8, kString };

int32_t Get(Getter getter, DBusMessage* message, DBusMessageIter* cursor, uint32_t index, Answer* answer) {
  uint32_t u = 0;
  uint8_t y = 0;
  char s[16];
  switch (getter) {
    case Getter::kU32:
      return ms32_GetDBusU32Value(message, cursor, index, &u, answer);
    case Getter::kU8:
      return ms32_GetDBusU8Value(message, cursor, index, &y, answer);
    case Getter::kString:
      return ms32_GetDBusStringValue(message, cursor, index, s, sizeof s, answer);
  }
  return 0;
}

TEST(Getters, FailWithTheirTexts) {
  MessagePtr empty = Call();
  MessagePtr oneInt = Call();
  dbus_int32_t i = 5;
  dbus_message_append_args(oneInt.get(), DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
  MessagePtr oneString = Call();
  AppendString(oneString.get(), "x");
  // Index 0 starts the cursor at the first argument; a later index moves it on,
  // here from the first argument of the message.
  const struct {
    DBusMessage* message;
    Getter getter;
    uint32_t index;
    const char* text;
  } cases[] = {
      {empty.get(), Getter::kU32, 0, "ERROR: ms32_GetDBusU32Value: DBUS message has no arguments"},
      {empty.get(), Getter::kString, 0, "ERROR: ms32_GetDBusStringValue: DBUS message has no arguments"},
      {empty.get(), Getter::kU8, 0, "ERROR: ms32_GetDBusU8Value: No more arguments available"},
      {oneInt.get(), Getter::kU32, 0, "ERROR: ms32_GetDBusU32Value: Wrong argument type"},
      {oneInt.get(), Getter::kString, 0, "ERROR: ms32_GetDBusStringValue: Wrong argument type"},
      {oneString.get(), Getter::kU8, 0, "ERROR: ms32_GetDBusU8Value: Wrong argument type"},
      {oneInt.get(), Getter::kU8, 1, "ERROR: ms32_GetDBusU8Value: No more arguments available"},
      {oneInt.get(), Getter::kU32, 1, "ERROR: ms32_GetDBusU32Value: No more arguments available"},
      {oneInt.get(), Getter::kString, 1, "ERROR: ms32_GetDBusStringValue: No more arguments available"},
  };
  for (const auto& c : cases) {
    DBusMessageIter cursor;
    if (c.index > 0) {
      ASSERT_TRUE(dbus_message_iter_init(c.message, &cursor));
    }
    Answer answer;
    EXPECT_EQ(-5, Get(c.getter, c.message, &cursor, c.index, &answer)) << c.text;
    EXPECT_STREQ(c.text, answer.text());
  }

  DBusMessageIter cursor;
  uint32_t u;
  Answer answer;
  EXPECT_EQ(-5, ms32_GetDBusU32Value(nullptr, &cursor, 0, &u, &answer));
  EXPECT_EQ(-5, ms32_GetDBusU32Value(oneString.get(), &cursor, 0, &u, nullptr));
}

TEST(Getters, StringMustBeShorterThanItsBuffer) {
  char value[256];
  DBusMessageIter cursor;
  for (size_t length : {255u, 256u}) {
    MessagePtr m = Call();
    AppendString(m.get(), std::string(length, 'n'));
    Answer answer;
    int32_t status = ms32_GetDBusStringValue(m.get(), &cursor, 0, value, sizeof value, &answer);
    if (length == 255) {
      EXPECT_EQ(0, status);
      EXPECT_EQ(std::string(255, 'n'), value);
    } else {
      EXPECT_EQ(-5, status);
      EXPECT_STREQ("ERROR: ms32_GetDBusStringValue: String Value to large", answer.text());
    }
  }
}

TEST(AnswerText, ErrorCarriesFunctionAndReasonAndIsCut) {
  Answer answer;
  answer.Error("gs32_logger_create_job", "%s", "LogFileFormat invalid");
  EXPECT_STREQ("ERROR: gs32_logger_create_job: LogFileFormat invalid", answer.text());
  answer.Set("%s", std::string(400, 'x').c_str());
  EXPECT_EQ(255u, std::string(answer.text()).size());
}

// A failed answer is logged with the handler's name and reported as -9; a text
// the bus cannot carry is a failed append, not the end of the process.
TEST(SendAnswer, LogsWhyTheAnswerWasNotSent) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {{"OK", "gs32_logger_create_job: Error sending the answer\n"},
               {"OK;0;/dlf/caf\xe9_tmp", "gs32_logger_create_job: Error appending the answer string\n"}};
  ResetLogForTest();
  for (const auto& c : cases) {
    MessagePtr call = Call();
    dbus_message_set_serial(call.get(), 7);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-9, SendAnswerText(nullptr, call.get(), c.text, "gs32_logger_create_job"));
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string expected = " " + std::to_string(getpid()) + ": " + c.logged;
    EXPECT_EQ(expected, printed.substr(printed.find(' '))) << c.logged;
  }
}

}  // namespace
}  // namespace kmard
