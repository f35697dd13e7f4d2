#include "common/log_rate.h"

#include <algorithm>

namespace kmard {

void LogRateLimit::EndIntervalBy(int64_t nowMs) {
  if (!open_ || nowMs - startMs_ < intervalMs_) return;
  open_ = false;
  lastMetBound_ = suppressed_ > 0;
  lastEndMs_ = startMs_ + intervalMs_;
  if (suppressed_ > 0) note_ = Suppressed{suppressed_, written_, intervalMs_};
}

bool LogRateLimit::Admit(int64_t nowMs) {
  EndIntervalBy(nowMs);
  if (!open_) {
    // A flood that goes on into the next interval gets half the share; a quiet
    // interval in between gives the full share back.
    const bool floodGoesOn = lastMetBound_ && nowMs - lastEndMs_ < intervalMs_;
    share_ = floodGoesOn ? std::max(share_ / 2, std::min(floor_, lines_)) : lines_;
    open_ = true;
    startMs_ = nowMs;
    written_ = 0;
    suppressed_ = 0;
  }
  if (written_ < share_) {
    ++written_;
    return true;
  }
  ++suppressed_;
  return false;
}

std::optional<LogRateLimit::Suppressed> LogRateLimit::TakeDueNote(int64_t nowMs) {
  EndIntervalBy(nowMs);
  std::optional<Suppressed> note;
  note.swap(note_);
  return note;
}

}  // namespace kmard
