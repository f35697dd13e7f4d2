// kmardctl's pure pieces: the job status answer, JSON strings, "did you mean" and
// the local refusal of values the daemon would refuse.
#include <gtest/gtest.h>

#include "kmardctl/job_status.h"
#include "kmardctl/json.h"
#include "kmardctl/suggest.h"
#include "kmardctl/values.h"

namespace kmard::ctl {
namespace {

TEST(JobStatusAnswer, IsTakenByItsKeys) {
  auto status = ParseJobStatus(
      "OK;written=120;full=3;dropped=2;errors=1;lost=4;bytes=5310;last=2026-12-12T23:01:02+01:00;period_ms=100;"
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
  EXPECT_EQ("write: No space left on device; since 23:00", status->error);
}

TEST(JobStatusAnswer, ToleratesOrderUnknownKeysAndGaps) {
  auto status = ParseJobStatus("OK;later=x;bytes=7;junk;written=1;error=");
  ASSERT_TRUE(status);
  EXPECT_EQ("1", status->written);
  EXPECT_EQ("7", status->bytes);
  EXPECT_EQ("", status->error);
  EXPECT_EQ("", status->last);
  EXPECT_FALSE(ParseJobStatus("ERROR"));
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
  for (const auto& [text, json] : cases) EXPECT_EQ(json, JsonString(text)) << text;
  EXPECT_EQ("12", JsonNumber("12"));
  EXPECT_EQ("-3", JsonNumber("-3"));
  for (const char* text : {"", "-", "1x", "012", "1.5"}) EXPECT_EQ("null", JsonNumber(text)) << text;
}

TEST(NearWords, SuggestsCloseCommands) {
  const std::vector<std::string> known = {"list", "show", "start", "stop", "remove", "check", "check-config"};
  EXPECT_EQ(std::vector<std::string>({"list"}), NearWords("lsit", known));
  EXPECT_EQ(std::vector<std::string>({"start"}), NearWords("stat", known));
  EXPECT_EQ(std::vector<std::string>({"stop"}), NearWords("stp", known));
  EXPECT_EQ(std::vector<std::string>({"check"}), NearWords("chek", known));
  EXPECT_EQ(std::vector<std::string>({"check", "check-config"}), NearWords("che", known));
  EXPECT_EQ(std::vector<std::string>({"check-config"}), NearWords("check-conf", known));
  EXPECT_TRUE(NearWords("frobnicate", known).empty());
  EXPECT_TRUE(NearWords(std::string(100, 'x'), known).empty());
}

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

}  // namespace
}  // namespace kmard::ctl
