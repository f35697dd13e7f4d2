// How the job process begins writing its DLF file: a new file with a header,
// or the existing file continued without one.
#pragma once

#include "common/log_kinds.h"

namespace kmard {

struct DlfStart {
  DlfState next;  // kHeader or kOpen
  bool full;      // the first dataset in the file holds every variable
};

// The probe first cuts what a kill or a power cut left at the end of a file
// that was not closed cleanly (RecoverDlfFile, jobprocess/dlf_recovery.h); a
// file whose first header was not whole is then empty.
// fileHasData: the DLF path names a file that is not empty; an empty file is
// begun like a missing one, since datasets without a header before them could
// never be decoded. firstProbe: no probe yet in this process. A file found at the
// first probe gets a new header (a restart), except the ASCII file of a static
// job, which is continued as it is; a file found later was left in place by the
// job's own methods and is continued.
DlfStart DecideDlfStart(bool fileHasData, bool firstProbe, bool staticJob, LogFormat format);

}  // namespace kmard
