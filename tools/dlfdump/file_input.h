// Reading a DLF file (or standard input) through the decoder: once to its
// end, or following it as it grows, is replaced or is cut back.
#pragma once
#include <string>

#include "dump.h"

namespace kmard {

// Decodes path ("-": standard input) to its end. Returns 0, or -1 with errno
// set when it cannot be opened or read.
int DumpFile(const std::string& path, Dump& dump);

// Decodes path to its end, then waits for more: each dataset that comes is
// decoded once whole; a file replaced (a new file under the name) or cut
// back (truncated) is read anew from its start, header included. Returns only
// when -n has what it wants, or with -1 and errno set on a read error.
int FollowFile(const std::string& path, Dump& dump);

}  // namespace kmard
