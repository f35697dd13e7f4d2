// Recovery of a DLF file that its last writer did not close cleanly (a killed
// job, a power cut), before a job continues it. The file is judged by the one
// decoder of DLF files, which knows each variable's type and length from the
// header: only what is provably no whole dataset is cut off its end, namely
// blocks of zeros that a power cut left and a last record, dataset or header
// that the decoder cannot finish. A row that may be whole is kept. The file is
// streamed through the decoder, so memory stays bounded whatever its size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/log_kinds.h"
#include "common/logger.h"
#include "dlfread/dlf_content.h"

namespace kmard {

// The csv title line a job writes and its variables (their types and sizes,
// in column order): a csv title names no types.
struct CsvTitle {
  std::string line;
  std::vector<DlfVariable> variables;
};

struct DlfTailCut {
  uint64_t size = 0;           // the file's size as found
  uint64_t kept = 0;           // its size now
  int error = 0;               // errno when the file could not be read or cut; the file is then left as it was
  const char* operation = "";  // what failed
  uint64_t Dropped() const { return size - kept; }
};

// Cuts the damage off the end of the file at path, written by a job of format
// (the file's own headers tell the format of what they head). A missing file is
// no error (size 0). A file whose first header is not whole is cut to nothing,
// so that it is begun again like a new file. csv: the job's own title line, or
// nullptr.
DlfTailCut CutDlfTail(const char* path, LogFormat format, const CsvTitle* csv = nullptr);

// CutDlfTail with one diagnostic line when bytes were dropped or the file
// could not be checked. Returns the cut.
DlfTailCut RecoverDlfFile(const char* path, LogFormat format, Logger& log, const CsvTitle* csv = nullptr);

}  // namespace kmard
