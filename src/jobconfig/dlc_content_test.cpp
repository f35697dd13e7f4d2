#include "jobconfig/dlc_content.h"

#include <gtest/gtest.h>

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
  JobOptions options{"big", 1, 2147483648u, 4294967295u, "", 1};
  const std::string text = NewJobFileText(options);
  EXPECT_NE(text.find("\nMEMSIZE=-2147483648\n"), std::string::npos);
  EXPECT_NE(text.find("\nTIMESTAMP=-1\n"), std::string::npos);
  EXPECT_NE(text.find("\nCOMMENT=\n"), std::string::npos);
  EXPECT_EQ(KeyLine("THRESHOLD", 3000000000u), "THRESHOLD=-1294967296");
}

TEST(ReplaceKeyLines, TouchesOnlyLinesBeginningWithKeyAndEquals) {
  const std::string text =
      "TRIGGERTIME=0\n"
      "XTRIGGERTIME=5\n"
      "TRIGGERTIMEX=6\n"
      "COMMENT=TRIGGERTIME=7\n"
      " TRIGGERTIME=8\n"
      "TRIGGERTIME=9\r\n"
      "TRIGGERTIME=";
  EXPECT_EQ(ReplaceKeyLines(text, "TRIGGERTIME", 1000),
            "TRIGGERTIME=1000\n"
            "XTRIGGERTIME=5\n"
            "TRIGGERTIMEX=6\n"
            "COMMENT=TRIGGERTIME=7\n"
            " TRIGGERTIME=8\n"
            "TRIGGERTIME=1000\n"
            "TRIGGERTIME=1000\n");
  EXPECT_EQ(ReplaceKeyLines("A=1\nB=2", "C", 3), "A=1\nB=2");
}

TEST(InsertBeforeAnchor, PutsTheBlockBeforeEveryLineBeginningWithTheAnchor) {
  std::string result = "untouched";
  EXPECT_FALSE(InsertBeforeAnchor("[SAVECONDITION1]\n[MASTERSAVECONDITIONS]\n", "[SAVECONDITIONS]", "B\n", &result));
  EXPECT_EQ(result, "untouched");
  ASSERT_TRUE(InsertBeforeAnchor("a\n[SAVECONDITIONS]x\nb\n[SAVECONDITIONS]", "[SAVECONDITIONS]", "B\n", &result));
  EXPECT_EQ(result, "a\nB\n[SAVECONDITIONS]x\nb\nB\n[SAVECONDITIONS]");
}

TEST(BlockText, NumbersTheHeaderAndEndsEveryLine) {
  EXPECT_EQ(BlockText("[SAMPLECONDITION", 3, {KeyLine("NAME", "speed"), KeyLine("SAVEHYSTERESIS", 0u)}),
            "[SAMPLECONDITION3]\nNAME=speed\nSAVEHYSTERESIS=0\n");
}

}  // namespace
}  // namespace kmard
