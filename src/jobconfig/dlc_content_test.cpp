/*
 * Checks the pure text functions of job files on literal strings: the new file's lines, signed
 * number writing, key line replacement, anchor insertion, block text and reading settings back.
 * The last case builds its file only with these functions and reads it through a memory stream, so
 * no disk file is involved.
 */
#include "jobconfig/dlc_content.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kmard {
namespace {

TEST(NewJobFile, HoldsTheSeventeenLinesInOrder) {
  JobOptions options{"trip", 2, 900, 1, "test", 100};
  EXPECT_EQ(NewJobFileText(options),
            "[JOBOPTIONS]\nACTIVE=0\nLFJNAME=trip\nLFFORMAT=2\nMEMSIZE=900\nBASIC_SAMPLE_TIME=100\nTIMESTAMP=1\n"
            "[FILEHEADER]\nCOMMENT=test\n[SAMPLECONDITIONS]\nNUMCONDITIONS=0\n[MASTERSAVECONDITIONS]\n"
            "NUMMASTERSAVECONDITIONS=0\n[SAVECONDITIONS]\nLOG_MECHANISM=1\nTRIGGERTIME=0\nNUMSAVECONDITIONS=0\n");
}

TEST(NewJobFile, WritesLargeNumbersAsSigned) {
  // 2147483648 wraps to -2147483648 and 4294967295 to -1; an empty comment still writes "COMMENT="
  // with its line feed.
  JobOptions options{"big", 1, 2147483648u, 4294967295u, "", 1};
  const std::string text = NewJobFileText(options);
  EXPECT_NE(text.find("\nMEMSIZE=-2147483648\n"), std::string::npos);
  EXPECT_NE(text.find("\nTIMESTAMP=-1\n"), std::string::npos);
  EXPECT_NE(text.find("\nCOMMENT=\n"), std::string::npos);
  // KeyLine adds no line feed; 3000000000 - 4294967296 gives -1294967296.
  EXPECT_EQ(KeyLine("THRESHOLD", 3000000000u), "THRESHOLD=-1294967296");
}

TEST(ReplaceKeyLines, TouchesOnlyLinesBeginningWithKeyAndEquals) {
  // Only the first and the last two lines begin with the key and "="; a prefix, a suffix, a match
  // inside a value or after a space do not count.
  const std::string text =
      "TRIGGERTIME=0\n"
      "XTRIGGERTIME=5\n"
      "TRIGGERTIMEX=6\n"
      "COMMENT=TRIGGERTIME=7\n"
      " TRIGGERTIME=8\n"
      "TRIGGERTIME=9\r\n"
      "TRIGGERTIME=";
  // The whole matched line is rewritten, so the CR goes, and the last line, which had no line
  // feed, gains one.
  EXPECT_EQ(ReplaceKeyLines(text, "TRIGGERTIME", 1000),
            "TRIGGERTIME=1000\n"
            "XTRIGGERTIME=5\n"
            "TRIGGERTIMEX=6\n"
            "COMMENT=TRIGGERTIME=7\n"
            " TRIGGERTIME=8\n"
            "TRIGGERTIME=1000\n"
            "TRIGGERTIME=1000\n");
  // With no match the text returns byte for byte, missing final line feed included.
  EXPECT_EQ(ReplaceKeyLines("A=1\nB=2", "C", 3), "A=1\nB=2");
}

TEST(InsertBeforeAnchor, PutsTheBlockBeforeEveryLineBeginningWithTheAnchor) {
  std::string result = "untouched";
  // "[SAVECONDITION1]" does not begin with the anchor.
  EXPECT_FALSE(InsertBeforeAnchor("[SAVECONDITION1]\n[MASTERSAVECONDITIONS]\n", "[SAVECONDITIONS]", "B\n", &result));
  EXPECT_EQ(result, "untouched");
  // The block goes before each matching line, even one with more after the anchor; the last line
  // keeps its lack of a line feed.
  ASSERT_TRUE(InsertBeforeAnchor("a\n[SAVECONDITIONS]x\nb\n[SAVECONDITIONS]", "[SAVECONDITIONS]", "B\n", &result));
  EXPECT_EQ(result, "a\nB\n[SAVECONDITIONS]x\nb\nB\n[SAVECONDITIONS]");
}

TEST(BlockText, NumbersTheHeaderAndEndsEveryLine) {
  EXPECT_EQ(BlockText("[SAMPLECONDITION", 3, {KeyLine("NAME", "speed"), KeyLine("SAVEHYSTERESIS", 0u)}),
            "[SAMPLECONDITION3]\nNAME=speed\nSAVEHYSTERESIS=0\n");
}

// The settings as stored, for kmardctl show: a new file read back, then the
// blocks its counts announce, up to the first one with a key missing.
TEST(JobFileSettings, AreReadAsStored) {
  std::string text = NewJobFileText(JobOptions{"trip", 3, 1024, 1, "a comment", 50});
  // Two sample blocks are announced but one is written, so complete must be false.
  text = ReplaceKeyLines(text, "NUMCONDITIONS", 2);
  text += BlockText("[SAMPLECONDITION", 1, {"NAME=speed", "DATAPOOL=vehicle", "LIST=dyn", "SAVEHYSTERESIS=2"});
  // The stream reads the string's bytes in place, so text must outlive it.
  FILE* file = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(nullptr, file);
  const JobFileSettings settings = ReadJobFileSettings(file);
  fclose(file);
  EXPECT_EQ("trip", settings.name.value_or("-"));
  EXPECT_EQ("3", settings.format.value_or("-"));
  EXPECT_EQ("a comment", settings.comment.value_or("-"));
  EXPECT_EQ("1", settings.mechanism.value_or("-"));
  EXPECT_FALSE(IsActive(settings));
  ASSERT_EQ(1u, settings.variables.size());
  EXPECT_EQ("vehicle", settings.variables[0].datapool);
  EXPECT_EQ("2", settings.variables[0].hysteresis);
  EXPECT_FALSE(settings.complete);  // NUMCONDITIONS=2, one block
}

}  // namespace
}  // namespace kmard
