// Recovery of a DLF file before a job continues it: what a power cut left at
// its end (a torn dataset or record, blocks the file system filled with zeros,
// a partial header) is cut off, back to the end of the last whole dataset,
// record or header, so that nothing is ever appended after damage. Only the
// tail is read, with bounded memory, whatever the size of the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/log_kinds.h"
#include "common/logger.h"

namespace kmard {

// How far back the tail is read (after the zeros at its very end). A header
// or dataset that starts before it is taken as whole.
constexpr size_t kDlfTailWindow = 512 * 1024;
// A power cut loses data in whole sectors of the device: a binary record that
// is zeros from a sector boundary to its end, with zeros after it, or that
// holds a whole block of zeros, was not written whole.
constexpr uint64_t kDlfSector = 512;
constexpr uint64_t kDlfLostBlock = 4096;

// The end of the last whole piece (header, dataset or record) in tail, which
// holds the file from offset start on; start 0: tail begins at the start of the
// file. A file's text holds no zero byte; a binary record is judged by the
// sectors of the file (offsets counted in the file) as said above. Returns an offset into tail: 0 at the file start
// when not even the first header is whole; tail.size() when nothing in a tail that does not begin at the file start can
// be judged. A binary record whose last values really are zeros, followed by lost blocks, cannot be told from one cut
// at a sector boundary: it is dropped.
size_t WholeEndOfTail(LogFormat format, std::string_view tail, uint64_t start);

struct DlfTailCut {
  uint64_t size = 0;           // the file's size as found
  uint64_t kept = 0;           // its size now
  int error = 0;               // errno when the file could not be read or cut; the file is then left as it was
  const char* operation = "";  // what failed
  uint64_t Dropped() const { return size - kept; }
};

// Cuts the file at path back to the end of its last whole piece. A missing
// file is no error (size 0). A file whose first header is not whole is cut to
// nothing, so that it is begun again like a new file.
DlfTailCut CutDlfTail(const char* path, LogFormat format);

// CutDlfTail with one diagnostic line when bytes were dropped or the file
// could not be checked. Returns the cut.
DlfTailCut RecoverDlfFile(const char* path, LogFormat format, Logger& log);

}  // namespace kmard
