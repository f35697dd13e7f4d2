#include "jobprocess/dlf_start.h"

namespace kmard {

DlfStart DecideDlfStart(bool fileExists, bool firstProbe, bool staticJob, LogFormat format) {
  if (!fileExists) return {DlfState::kHeader, true};
  if (!firstProbe) return {DlfState::kOpen, false};
  return {staticJob && IsAsciiFormat(format) ? DlfState::kOpen : DlfState::kHeader, true};
}

}  // namespace kmard
