#include "common/log_rate.h"

namespace kmard {

bool LogRateLimit::Admit(const std::string& kind, int64_t nowMs) {
  Kind* found = nullptr;
  for (Kind& k : kinds_) {
    if (k.name == kind) found = &k;
  }
  if (found == nullptr && kinds_.size() < kMaxKinds) {
    kinds_.push_back(Kind{kind, nowMs, 0, 0});
    found = &kinds_.back();
  }
  if (found == nullptr) found = &kinds_.back();
  if (nowMs - found->startMs >= intervalMs_ && found->suppressed == 0) {
    found->startMs = nowMs;  // a new interval; one with a count waits for its note
    found->written = 0;
  }
  if (found->written < lines_) {
    ++found->written;
    return true;
  }
  ++found->suppressed;
  return false;
}

std::vector<std::string> LogRateLimit::TakeDueNotes(int64_t nowMs) {
  std::vector<std::string> notes;
  for (Kind& k : kinds_) {
    if (k.suppressed == 0 || nowMs - k.startMs < intervalMs_) continue;
    notes.push_back(k.name + ": " + std::to_string(k.suppressed) + " more lines suppressed");
    k.suppressed = 0;
    k.written = 0;
    k.startMs = nowMs;
  }
  return notes;
}

int64_t LogRateLimit::NextNoteMs() const {
  int64_t next = -1;
  for (const Kind& k : kinds_) {
    if (k.suppressed == 0) continue;
    const int64_t due = k.startMs + intervalMs_;
    if (next < 0 || due < next) next = due;
  }
  return next;
}

}  // namespace kmard
