// kmardctl's pure pieces: a subcommand's arguments, the job status answer, JSON strings, "did you mean" and
// the local refusal of values the daemon would refuse.
#include <gtest/gtest.h>

#include "kmardctl/command_line.h"
#include "kmardctl/job_status.h"
#include "kmardctl/json.h"
#include "kmardctl/suggest.h"
#include "kmardctl/values.h"

namespace kmard::ctl {
namespace {

// Every key is sent; the error value holds ';' to show that the error text runs to the end of the
// answer.
TEST(JobStatusAnswer, IsTakenByItsKeys) {
  auto status = ParseJobStatus(
      "OK;written=120;full=3;dropped=2;errors=1;lost=4;bytes=5310;last=2026-12-12T23:01:02+01:00;period_ms=100;missed="
      "17;"
      "error=write: No space left on device; since 23:00");
  ASSERT_TRUE(status);
  EXPECT_EQ("120", status->written);
  EXPECT_EQ("3", status->full);
  EXPECT_EQ("2", status->dropped);
  EXPECT_EQ("1", status->errors);
  EXPECT_EQ("4", status->lost);
  EXPECT_EQ("5310", status->bytes);
  EXPECT_EQ("2026-12-12T23:01:02+01:00", status->last);
  EXPECT_EQ("100", status->periodMs);
  EXPECT_EQ("17", status->missed);
  // The "; since 23:00" stays in the error text instead of starting another field.
  EXPECT_EQ("write: No space left on device; since 23:00", status->error);
}

TEST(JobStatusAnswer, ToleratesOrderUnknownKeysAndGaps) {
  // later=x is an unknown key, junk has no '=' and is skipped, error= gives an empty text, and
  // last is never sent, so it stays empty.
  auto status = ParseJobStatus("OK;later=x;bytes=7;junk;written=1;error=");
  ASSERT_TRUE(status);
  EXPECT_EQ("1", status->written);
  EXPECT_EQ("7", status->bytes);
  EXPECT_EQ("", status->error);
  EXPECT_EQ("", status->last);
  EXPECT_FALSE(ParseJobStatus("ERROR"));
  // "OK" without ';' fails the prefix check, just as "ERROR" does.
  EXPECT_FALSE(ParseJobStatus("OK"));
}

TEST(Json, StringsAlwaysParse) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nend\t\x01", "\"line\\u000aend\\u0009\\u0001\""},
      {"Geschwindigkeit \xc3\xbc", "\"Geschwindigkeit \xc3\xbc\""},
      {"bad \xff\xc3", "\"bad \\u00ff\\u00c3\""},
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // a UTF-16 surrogate is no character
  };
  // Streaming the text adds the failing input to the failure message.
  for (const auto& [text, json] : cases) EXPECT_EQ(json, JsonString(text)) << text;
  EXPECT_EQ("12", JsonNumber("12"));
  EXPECT_EQ("-3", JsonNumber("-3"));
  // Empty text, a bare sign, trailing letters, a leading zero and a fraction all give null.
  for (const char* text : {"", "-", "1x", "012", "1.5"}) EXPECT_EQ("null", JsonNumber(text)) << text;
}

// The cases pin what NearWords must return: swapped letters ("lsit"), a dropped letter ("stat",
// "stp", "chek") and a short prefix that fits two names ("che") each find their commands, in table
// order.
TEST(NearWords, SuggestsCloseCommands) {
  const std::vector<std::string> known = {"list", "show", "start", "stop", "remove", "check", "check-config"};
  EXPECT_EQ(std::vector<std::string>({"list"}), NearWords("lsit", known));
  EXPECT_EQ(std::vector<std::string>({"start"}), NearWords("stat", known));
  EXPECT_EQ(std::vector<std::string>({"stop"}), NearWords("stp", known));
  EXPECT_EQ(std::vector<std::string>({"check"}), NearWords("chek", known));
  EXPECT_EQ(std::vector<std::string>({"check", "check-config"}), NearWords("che", known));
  // A prefix this long fits only check-config, not check.
  EXPECT_EQ(std::vector<std::string>({"check-config"}), NearWords("check-conf", known));
  EXPECT_TRUE(NearWords("frobnicate", known).empty());
  // A word far from every name, or a very long one, gets no suggestion at all.
  EXPECT_TRUE(NearWords(std::string(100, 'x'), known).empty());
}

// The expected values fix the accepted ranges: formats 1 to 5 by name or number, mechanisms 1 to
// 4, comparisons as letters such as GE or as symbols, and AND, OR or XOR, where lower case is
// accepted but a trailing blank is not.
TEST(LocalRefusal, OnlyWhatTheDaemonAccepts) {
  EXPECT_EQ(3u, ParseFormat("CSV"));
  EXPECT_EQ(5u, ParseFormat("5"));
  for (const char* text : {"0", "6", "xml", "-1"}) EXPECT_FALSE(ParseFormat(text)) << text;
  EXPECT_EQ(2, ParseMechanism("time-and-condition"));
  EXPECT_EQ(4, ParseMechanism("4"));
  for (const char* text : {"0", "5", "256", "always"}) EXPECT_FALSE(ParseMechanism(text)) << text;
  EXPECT_EQ(">=", ParseComparison("GE"));
  EXPECT_EQ("!=", ParseComparison("!="));
  for (const char* text : {"gt", "=>", "<", ""}) EXPECT_FALSE(ParseComparison(text)) << text;
  EXPECT_EQ("XOR", ParseConcatenation("xor"));
  for (const char* text : {"NAND", "", "AND "}) EXPECT_FALSE(ParseConcatenation(text)) << text;
}

// A subcommand's words: options between the positional arguments, "-" and
// negative numbers as values, "--" ending the options; a usage error sends nothing.
TEST(CommandLine, ReadsOptionsAndPositionalArguments) {
  // The cases with two and with eight words show that this command takes exactly seven positional
  // words.
  const CommandInfo info{"condition",
                         "KIND JOB DP LIST VAR OP VALUE",
                         7,
                         7,
                         "",
                         "",
                         {{"hysteresis", "N", ""}, {"concat", "AND|OR", ""}, {"quiet", nullptr, ""}},
                         true};
  // The last word "-5" is a negative number and must stay positional instead of being read as an
  // option.
  const std::vector<std::string> seven = {"save", "trip", "engine", "fast", "rpm", "ge", "-5"};
  // Cases: options mixed between positional words, with "=" or a separate value; "-3" taken as an
  // option's value; "--" turning "--quiet" into a positional word; "-" and "-0.5" as values;
  // "--hyst" accepted for hysteresis; help; and usage errors for a wrong count, unknown options, a
  // value given to a flag, a missing value and a bad time.
  struct Case {
    std::vector<std::string> words;
    int result;                           // -1: the command runs
    std::vector<std::string> positional;  // when it runs
    std::map<std::string, std::string> options;
    // 30000 comes from the 30 s passed to ParseArguments; "--timeout 2s" gives 2000.
    long timeoutMs;
  } cases[] = {
      {seven, -1, seven, {}, 30000},
      {{"save", "--hysteresis", "2", "trip", "engine", "fast", "rpm", "ge", "-5", "--concat=OR"},
       -1,
       seven,
       {{"hysteresis", "2"}, {"concat", "OR"}},
       30000},
      {{"save", "trip", "--hysteresis", "-3", "engine", "fast", "--quiet", "rpm", "ge", "-5", "--timeout", "2s"},
       -1,
       seven,
       {{"hysteresis", "-3"}, {"quiet", ""}, {"timeout", "2s"}},
       2000},
      {{"save", "trip", "engine", "fast", "rpm", "--", "ge", "--quiet"},
       -1,
       {"save", "trip", "engine", "fast", "rpm", "ge", "--quiet"},
       {},
       30000},
      {{"save", "trip", "engine", "fast", "rpm", "ge", "-"},
       -1,
       {"save", "trip", "engine", "fast", "rpm", "ge", "-"},
       {},
       30000},
      {{"save", "trip", "engine", "fast", "rpm", "ge", "-0.5", "--hyst", "1"},
       -1,
       {"save", "trip", "engine", "fast", "rpm", "ge", "-0.5"},
       {{"hysteresis", "1"}},
       30000},
      {{"--help"}, kExitOk, {}, {}, 0},
      {{"save", "-h"}, kExitOk, {}, {}, 0},
      {{"save", "trip"}, kExitUsage, {}, {}, 0},
      {{"save", "trip", "engine", "fast", "rpm", "ge", "1", "2"}, kExitUsage, {}, {}, 0},
      {{"save", "trip", "engine", "fast", "rpm", "ge", "1", "--bogus"}, kExitUsage, {}, {}, 0},
      {{"save", "trip", "engine", "fast", "rpm", "ge", "1", "-x"}, kExitUsage, {}, {}, 0},
      {{"save", "trip", "engine", "fast", "rpm", "ge", "1", "--quiet=yes"}, kExitUsage, {}, {}, 0},
      {{"save", "trip", "engine", "fast", "rpm", "ge", "1", "--concat"}, kExitUsage, {}, {}, 0},
      {{"save", "trip", "engine", "fast", "rpm", "ge", "1", "--timeout", "soon"}, kExitUsage, {}, {}, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined words name the failing case through SCOPED_TRACE.
    for (const std::string& word : c.words) line += word + " ";
    SCOPED_TRACE(line);
    Arguments args;
    // Help and usage go to the terminal; only the result matters here.
    EXPECT_EQ(c.result, ParseArguments(info, c.words, std::chrono::seconds(30), args));
    // Only a command that runs has parsed values to compare; help and usage cases stop after the
    // result.
    if (c.result != -1) continue;
    EXPECT_EQ(c.positional, args.positional());
    // value_or makes a missing option fail with a readable "(none)" instead of an empty value.
    for (const auto& [name, value] : c.options) EXPECT_EQ(value, args.Value(name).value_or("(none)")) << name;
    // concat must be absent unless a case expects it, which catches an option set by a
    // neighbouring word.
    EXPECT_FALSE(args.Has("concat") && !c.options.count("concat"));
    EXPECT_EQ(c.timeoutMs, args.timeout().count());
  }
}

}  // namespace
}  // namespace kmard::ctl
