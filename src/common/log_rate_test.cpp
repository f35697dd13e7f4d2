#include "common/log_rate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kmard {
namespace {

// Lines of kinds at times, what is admitted, and the notes due at the end.
TEST(LogRateLimit, CapsEachKindAndTellsWhatItSuppressed) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, int64_t>> lines;
    std::string admitted;  // one letter per line: y written, n suppressed
    int64_t noteAt;
    std::vector<std::string> notes;
  } cases[] = {
      {"under the cap", {{"a", 0}, {"a", 1}}, "yy", 2000, {}},
      {"beyond the cap", {{"a", 0}, {"a", 1}, {"a", 2}, {"a", 3}}, "yynn", 1000, {"a: 2 more lines suppressed"}},
      {"not before the interval ends", {{"a", 0}, {"a", 1}, {"a", 2}}, "yyn", 999, {}},
      {"kinds apart", {{"a", 0}, {"a", 1}, {"b", 2}, {"a", 3}}, "yyyn", 1000, {"a: 1 more lines suppressed"}},
      {"a new interval", {{"a", 0}, {"a", 1}, {"a", 1000}, {"a", 1001}}, "yyyy", 3000, {}},
  };
  for (const auto& c : cases) {
    LogRateLimit limit(2, 1000);
    std::string admitted;
    for (const auto& [kind, at] : c.lines) admitted += limit.Admit(kind, at) ? 'y' : 'n';
    EXPECT_EQ(c.admitted, admitted) << c.name;
    EXPECT_EQ(c.notes, limit.TakeDueNotes(c.noteAt)) << c.name;
    EXPECT_TRUE(limit.TakeDueNotes(c.noteAt).empty()) << c.name << ": a note is told once";
  }
}

TEST(LogRateLimit, NextNoteIsWhenTheFirstCountingIntervalEnds) {
  LogRateLimit limit(1, 1000);
  EXPECT_EQ(-1, limit.NextNoteMs());
  limit.Admit("a", 500);
  EXPECT_EQ(-1, limit.NextNoteMs()) << "nothing suppressed";
  limit.Admit("b", 100);
  limit.Admit("b", 200);
  limit.Admit("a", 600);
  EXPECT_EQ(1100, limit.NextNoteMs());
}

TEST(LogRateLimit, KindsBeyondTheTableShareOne) {
  LogRateLimit limit(1, 1000);
  for (size_t i = 0; i < LogRateLimit::kMaxKinds + 10; ++i) limit.Admit("kind" + std::to_string(i), 0);
  const std::vector<std::string> notes = limit.TakeDueNotes(1000);
  ASSERT_EQ(1u, notes.size());
  EXPECT_EQ("kind63: 10 more lines suppressed", notes[0]);
}

}  // namespace
}  // namespace kmard
