/*
 * Picks a new header or continuation from file data, probe order, job kind and format; only a
 * later probe on a non-empty file skips the full dataset.
 */
#include "jobprocess/dlf_start.h"

namespace kmard {

DlfStart DecideDlfStart(bool fileHasData, bool firstProbe, bool staticJob, LogFormat format) {
  if (!fileHasData) return {DlfState::kHeader, true};
  if (!firstProbe) return {DlfState::kOpen, false};
  return {staticJob && IsAsciiFormat(format) ? DlfState::kOpen : DlfState::kHeader, true};
}

}  // namespace kmard
