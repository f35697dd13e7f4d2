// A bound on the diagnostic log lines that callers cause (error answers,
// refused job methods). It is sized from journald's default rate limit (10,000
// messages per 30 s per service), so that no caller who follows the interface
// ever meets it: a batch, a retrying client or a test suite has every error
// text written unchanged. Only a flood meets it; what is held back then is
// counted and told in one line when the interval ends. While a flood goes on,
// each further interval takes half the lines of the one before, down to a
// floor, so that a flood that lasts grows the log by a few kB/s at most.
#pragma once
#include <cstdint>
#include <optional>

namespace kmard {

// journald's RateLimitIntervalSec and RateLimitBurst defaults.
constexpr uint32_t kCallerLinesPerInterval = 10000;
constexpr int64_t kCallerLineIntervalMs = 30000;
// Lines per interval while a flood lasts: about 3 kB/s of log.
constexpr uint32_t kCallerLinesUnderFlood = 1000;

class LogRateLimit {
 public:
  // What one interval held back, for its note.
  struct Suppressed {
    uint64_t lines = 0;    // held back
    uint32_t written = 0;  // written before the bound was met
    int64_t intervalMs = 0;
  };

  LogRateLimit(uint32_t linesPerInterval = kCallerLinesPerInterval, int64_t intervalMs = kCallerLineIntervalMs,
               uint32_t linesUnderFlood = kCallerLinesUnderFlood)
      : lines_(linesPerInterval), intervalMs_(intervalMs), floor_(linesUnderFlood), share_(linesPerInterval) {}

  // True when a line may be written at nowMs (monotonic); false when it is
  // counted as suppressed instead. A note that fell due must be taken first.
  bool Admit(int64_t nowMs);
  // What the interval that ended by nowMs held back; told once, nothing when
  // it held nothing back.
  std::optional<Suppressed> TakeDueNote(int64_t nowMs);
  // When the next note is due; -1 when none is.
  int64_t NextNoteMs() const {
    if (note_) return lastEndMs_;  // due already
    return open_ && suppressed_ > 0 ? startMs_ + intervalMs_ : -1;
  }

 private:
  // Ends the interval when it is over at nowMs; keeps what it held back.
  void EndIntervalBy(int64_t nowMs);

  uint32_t lines_;
  int64_t intervalMs_;
  uint32_t floor_;
  uint32_t share_;  // lines the current interval may write
  bool open_ = false;
  int64_t startMs_ = 0;
  uint32_t written_ = 0;
  uint64_t suppressed_ = 0;
  bool lastMetBound_ = false;  // the interval before held lines back
  int64_t lastEndMs_ = 0;
  std::optional<Suppressed> note_;
};

}  // namespace kmard
