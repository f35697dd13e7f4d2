#include "jobprocess/dlf_start.h"

#include <gtest/gtest.h>

namespace kmard {
namespace {

TEST(DlfStart, NewFileOrContinued) {
  struct Case {
    bool hasData, first, isStatic;
    LogFormat format;
    DlfState next;
    bool full;
  } const cases[] = {
      // No file, or an empty one: always a header and a full dataset.
      {false, true, false, LogFormat::kAsciiCsv, DlfState::kHeader, true},
      {false, false, true, LogFormat::kQv9Binary, DlfState::kHeader, true},
      // A restart of a job started over the bus appends a header in every format.
      {true, true, false, LogFormat::kAsciiStd, DlfState::kHeader, true},
      {true, true, false, LogFormat::kZ2eBinary, DlfState::kHeader, true},
      // A static job continues its ASCII file, but a binary one gets a header.
      {true, true, true, LogFormat::kAsciiStd, DlfState::kOpen, true},
      {true, true, true, LogFormat::kAsciiQv7, DlfState::kOpen, true},
      {true, true, true, LogFormat::kAsciiCsv, DlfState::kOpen, true},
      {true, true, true, LogFormat::kZ2eBinary, DlfState::kHeader, true},
      {true, true, true, LogFormat::kQv9Binary, DlfState::kHeader, true},
      // A file left in place by a fetch is continued without header or full dataset.
      {true, false, false, LogFormat::kAsciiCsv, DlfState::kOpen, false},
      {true, false, true, LogFormat::kQv9Binary, DlfState::kOpen, false},
  };
  for (const Case& c : cases) {
    const DlfStart start = DecideDlfStart(c.hasData, c.first, c.isStatic, c.format);
    EXPECT_EQ(c.next, start.next) << c.hasData << c.first << c.isStatic << NumberOf(c.format);
    EXPECT_EQ(c.full, start.full) << c.hasData << c.first << c.isStatic << NumberOf(c.format);
  }
}

}  // namespace
}  // namespace kmard
