// A cap on the diagnostic log lines that callers cause: at most a number of
// lines of one kind per interval; the rest are counted and told as one
// "suppressed" note when the interval ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kmard {

class LogRateLimit {
 public:
  // Every kind beyond this many shares the last one, so that no caller can make
  // the table grow.
  static constexpr size_t kMaxKinds = 64;

  LogRateLimit(uint32_t linesPerInterval, int64_t intervalMs) : lines_(linesPerInterval), intervalMs_(intervalMs) {}

  // True when a line of kind may be written at nowMs (monotonic); false when it
  // is counted as suppressed instead.
  bool Admit(const std::string& kind, int64_t nowMs);
  // The notes ("<kind>: <n> more lines suppressed") of the intervals that ended
  // by nowMs with lines suppressed; each is told once.
  std::vector<std::string> TakeDueNotes(int64_t nowMs);
  // When the next note is due; -1 when none is.
  int64_t NextNoteMs() const;

 private:
  struct Kind {
    std::string name;
    int64_t startMs = 0;
    uint32_t written = 0;
    uint32_t suppressed = 0;
  };
  uint32_t lines_;
  int64_t intervalMs_;
  std::vector<Kind> kinds_;
};

}  // namespace kmard
