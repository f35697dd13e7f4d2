/*
 * Tests how bus arguments are read, how handler answers are built and logged, and how an answer is
 * sent. ReadArgs is fed messages built offline from the CreateLogJob call and checked against the
 * exact error texts of the getter for each type. Answer and LogAnswer are checked for the
 * 255-character cut and for which answers reach the log. SendAnswerText is driven with no
 * connection, so each case ends in one of its two logged failures.
 */
#include "bus/answer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "bus/dbus_ptr.h"
#include "bus/method_table.h"
#include "common/logger.h"

namespace kmard {
namespace {

// A method call built without any connection, so tests can append arguments and read them back
// without a running bus.
MessagePtr Call() {
  return MessagePtr(
      dbus_message_new_method_call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", "CreateLogJob"));
}

// The append result is not checked; every test string here is short valid UTF-8.
void AppendString(DBusMessage* m, const std::string& s) {
  const char* p = s.c_str();
  dbus_message_append_args(m, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
}

// The answer text of reading message by signature, "" when every argument was read.
std::string Refusal(DBusMessage* message, const char* signature, std::vector<ArgRule> rules = {},
                    Args* read = nullptr) {
  // The Args are named after the create-job handler, so a rule's refusal comes back as "ERROR:
  // gs32_logger_create_job: <reason>".
  Args args("gs32_logger_create_job");
  std::optional<Answer> answer = ReadArgs(message, signature, rules, ReadFailure::kAnswer, &args);
  // The read arguments are copied out so a test can inspect them after a successful read.
  if (read != nullptr) *read = args;
  return answer ? answer->text() : "";
}

TEST(ArgReader, ReadsArgumentsInSignatureOrder) {
  MessagePtr m = Call();
  AppendString(m.get(), "trip");
  dbus_uint32_t u = 900;
  unsigned char y = 7;
  dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &u, DBUS_TYPE_BYTE, &y, DBUS_TYPE_INVALID);
  // The name "f" does not matter: Refusal overwrites args with its own copy.
  Args args("f");
  EXPECT_EQ("", Refusal(m.get(), "suy", {}, &args));
  EXPECT_EQ("trip", args.text(0));
  EXPECT_EQ(900u, args.number(1));
  EXPECT_EQ(7u, args.number(2));
  EXPECT_TRUE(args.failure().empty());
}

// Each failure answers the text of the getter that reads the argument's type.
TEST(ArgReader, FailsWithTheGetterTexts) {
  // An empty message reports "has no arguments" for u and s but "No more arguments" for y,
  // matching the text table tested below.
  MessagePtr empty = Call();
  MessagePtr oneInt = Call();
  dbus_int32_t i = 5;
  dbus_message_append_args(oneInt.get(), DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
  MessagePtr oneString = Call();
  AppendString(oneString.get(), "x");
  const struct {
    DBusMessage* message;
    const char* signature;
    const char* text;
  } cases[] = {
      {empty.get(), "u", "ERROR: ms32_GetDBusU32Value: DBUS message has no arguments"},
      {empty.get(), "s", "ERROR: ms32_GetDBusStringValue: DBUS message has no arguments"},
      {empty.get(), "y", "ERROR: ms32_GetDBusU8Value: No more arguments available"},
      {oneInt.get(), "u", "ERROR: ms32_GetDBusU32Value: Wrong argument type"},
      {oneInt.get(), "s", "ERROR: ms32_GetDBusStringValue: Wrong argument type"},
      {oneString.get(), "y", "ERROR: ms32_GetDBusU8Value: Wrong argument type"},
      {oneString.get(), "sy", "ERROR: ms32_GetDBusU8Value: No more arguments available"},
      {oneString.get(), "su", "ERROR: ms32_GetDBusU32Value: No more arguments available"},
      {oneString.get(), "ss", "ERROR: ms32_GetDBusStringValue: No more arguments available"},
  };
  // The signature is streamed with a failure so it shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(c.text, Refusal(c.message, c.signature)) << c.signature << " " << c.text;
}

TEST(ArgReader, ResultTextTable) {
  const struct {
    char type;
    ArgRead result;
    const char* text;
  } cases[] = {
      {'s', ArgRead::kOk, ""},
      {'s', ArgRead::kTooLong, "ERROR: ms32_GetDBusStringValue: String Value to large"},
      {'u', ArgRead::kNoArguments, "ERROR: ms32_GetDBusU32Value: DBUS message has no arguments"},
      {'u', ArgRead::kNoMore, "ERROR: ms32_GetDBusU32Value: No more arguments available"},
      {'y', ArgRead::kNoArguments, "ERROR: ms32_GetDBusU8Value: No more arguments available"},
      {'y', ArgRead::kWrongType, "ERROR: ms32_GetDBusU8Value: Wrong argument type"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, ArgReadText(c.type, c.result)) << c.text;
}

// A string must be strictly shorter than its capacity: with the default 256, 255 characters pass
// and 256 are refused.
TEST(ArgReader, StringMustBeShorterThanItsCapacity) {
  for (size_t length : {255u, 256u}) {
    MessagePtr m = Call();
    AppendString(m.get(), std::string(length, 'n'));
    Args args("f");
    const std::string refusal = Refusal(m.get(), "s", {}, &args);
    if (length == 255) {
      EXPECT_EQ("", refusal);
      EXPECT_EQ(std::string(255, 'n'), args.text(0));
    } else {
      EXPECT_EQ("ERROR: ms32_GetDBusStringValue: String Value to large", refusal);
    }
  }
  MessagePtr m = Call();
  AppendString(m.get(), "AND");
  // The rule {3} lowers the capacity to 3, so the three-character "AND" is refused by the same
  // test.
  EXPECT_EQ("ERROR: ms32_GetDBusStringValue: String Value to large", Refusal(m.get(), "s", {{3}}));
}

// Keeps only the first character and refuses the argument when that character is "x".
bool Short(Arg& arg) {
  arg.text.resize(1);
  return arg.text != "x";
}

// A rule normalises its argument or refuses it with the method's own text;
// arguments after a refused one are not read.
TEST(ArgReader, RulesNormaliseOrRefuse) {
  MessagePtr m = Call();
  AppendString(m.get(), "abc");
  Args args("f");
  // "abc" becomes "a" and is accepted. "xyz" becomes "x" and is refused with the handler's own
  // reason, and the u after it is never read.
  EXPECT_EQ("", Refusal(m.get(), "s", {{256, Short, "Name invalid"}}, &args));
  EXPECT_EQ("a", args.text(0));
  MessagePtr refused = Call();
  AppendString(refused.get(), "xyz");
  EXPECT_EQ("ERROR: gs32_logger_create_job: Name invalid",
            Refusal(refused.get(), "su", {{256, Short, "Name invalid"}}));
}

// A table that passes read failures on gives its handler what came before.
TEST(ArgReader, PassesFailuresOnWhenAsked) {
  MessagePtr m = Call();
  AppendString(m.get(), "trip");
  Args args("f");
  // With kToHandler no answer is produced; args keeps argument 0, lacks argument 1 and records the
  // getter text.
  EXPECT_FALSE(ReadArgs(m.get(), "su", {}, ReadFailure::kToHandler, &args).has_value());
  EXPECT_TRUE(args.has(0));
  EXPECT_FALSE(args.has(1));
  EXPECT_EQ("ERROR: ms32_GetDBusU32Value: No more arguments available", args.failure());
}

TEST(AnswerText, ErrorCarriesFunctionAndReasonAndIsCut) {
  EXPECT_EQ("ERROR: gs32_logger_create_job: LogFileFormat invalid",
            Answer::Error("gs32_logger_create_job", "LogFileFormat invalid").text());
  // A 400-character reason is cut to 255 by both error kinds, while Text keeps all 400.
  EXPECT_EQ(255u, Answer::Error("f", std::string(400, 'x')).text().size());
  EXPECT_EQ(255u, Answer::QuietError("f", std::string(400, 'x')).text().size());
  EXPECT_EQ(400u, Answer::Text(std::string(400, 'x')).text().size());
}

// Error answers go into the log as errors, each text capped as a line a caller
// caused; quiet errors and other answers do not.
TEST(AnswerText, OnlyErrorAnswersAreLogged) {
  const struct {
    Answer answer;
    bool logged;
  } cases[] = {
      {Answer::Error("f", "refused"), true},
      {Answer::LoggedText("ERROR: whole text"), true},
      {Answer::QuietError("f", "told only"), false},
      {Answer::Ok(), false},
      {Answer::Text("OK;1"), false},
  };
  for (const auto& c : cases) {
    // A fresh Logger for each case, so LastErrors counts only that case's line.
    Logger log;
    testing::internal::CaptureStdout();
    LogAnswer(log, c.answer);
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The text must appear after a space and end its line; a quiet or plain answer prints nothing.
    EXPECT_EQ(c.logged, printed.find(" " + c.answer.text() + "\n") != std::string::npos) << c.answer.text();
    EXPECT_EQ(c.logged ? 1u : 0u, log.LastErrors().size()) << c.answer.text();
  }
}

// A failed answer is logged with the handler's name and reported as -9; a text
// the bus cannot carry is a failed append, not the end of the process.
TEST(SendAnswer, LogsWhyTheAnswerWasNotSent) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {{"OK", "gs32_logger_create_job: Error sending the answer\n"},
               {"OK;0;/dlf/caf\xe9_tmp", "gs32_logger_create_job: Error appending the answer string\n"}};
  // A null connection makes "OK" fail at sending. The lone byte 0xe9 is not valid UTF-8, so the
  // second text fails earlier, at the append.
  Logger log;  // no file: standard output
  for (const auto& c : cases) {
    MessagePtr call = Call();
    dbus_message_set_serial(call.get(), 7);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-9, SendAnswerText(nullptr, call.get(), c.text, "gs32_logger_create_job", log));
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string expected = " " + std::to_string(getpid()) + ": " + c.logged;
    // Compared from the first space on, so the line's leading part is ignored.
    EXPECT_EQ(expected, printed.substr(printed.find(' '))) << c.logged;
  }
}

}  // namespace
}  // namespace kmard
