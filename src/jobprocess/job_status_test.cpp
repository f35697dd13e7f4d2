/*
 * Checks that IsoLocalTime follows the process's time zone, and checks the field order of
 * FormatJobStatus's answer and how it cuts the error text.
 */
#include "jobprocess/job_status.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

namespace kmard {
namespace {

// Local time with its offset, in the zone the process runs in.
TEST(JobStatus, TimeIsLocalWithMillisecondsAndOffset) {
  const char* saved = getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. It is restored at
  // the end so that later code sees the original zone.
  const std::string previous = saved != nullptr ? saved : "";
  struct Case {
    const char* zone;
    int64_t ms;
    const char* text;
  } const cases[] = {
      {"UTC0", 0, "1970-01-01T00:00:00.000+00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1797110077123, "2026-12-12T22:14:37.123+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1781295277005, "2026-06-12T22:14:37.005+02:00"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    // tzset makes localtime_r use the new TZ. The two CET cases lie on either side of the
    // summer-time switch, so they give +01:00 and +02:00.
    tzset();
    EXPECT_EQ(c.text, IsoLocalTime(c.ms)) << c.zone;
  }
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(JobStatus, AnswerLayoutWithTheErrorTextLastAndCut) {
  JobStatusFigures figures;
  figures.periodMs = 20;
  EXPECT_EQ("OK;written=0;full=0;dropped=0;errors=0;lost=0;bytes=0;last=-;period_ms=20;missed=0;error=",
            FormatJobStatus(figures, 255));

  // The values follow the field order, so lastMs is -1 and prints "-". The ';' in the error text
  // shows why that text comes last.
  figures = {12, 3, 4, 5, 9, 678, -1, 100, 31, "write /x/a.dlf: No space left on device; more"};
  const std::string head =
      "OK;written=12;full=3;dropped=4;errors=5;lost=9;bytes=678;last=-;period_ms=100;missed=31;error=";
  EXPECT_EQ(head + figures.error, FormatJobStatus(figures, 255));
  EXPECT_EQ(head + "write", FormatJobStatus(figures, head.size() + 5));

  // Cut between characters, never inside one; bytes that are not UTF-8 become '?'.
  figures.error = "\xc3\xa4\xc3\xa4";
  EXPECT_EQ(head + "\xc3\xa4", FormatJobStatus(figures, head.size() + 3));
  figures.error =
      "a\xff\xc3"
      "(b";
  // 0xFF is no lead byte, and 0xC3 is followed by '(' instead of a continuation byte. Each becomes
  // '?', and the '(' is kept.
  EXPECT_EQ(head +
                "a?"
                "?(b",
            FormatJobStatus(figures, 255));
}

}  // namespace
}  // namespace kmard
