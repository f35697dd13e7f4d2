// Whole-file writes that a crash cannot leave half done.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common/file_io.h"

namespace kmard {

// Whether a written file must survive a power loss (synced to the disk before
// it takes its name) or lives only in the run-time working folder, which is
// removed at every shutdown: there the atomic rename is all that matters.
enum class Durability { kPowerLoss, kRunTime };

// Writes content to a temporary file beside path and renames it over path.
// The old file keeps its permissions. Returns 0, or -7 when any step fails
// (path is then unchanged and no temporary file is left).
int32_t ReplaceFileContent(const std::string& path, const std::string& content,
                           Durability durability = Durability::kPowerLoss);
// The same for a caller that already knows the old file's permissions (mode).
int32_t ReplaceFileContentWithMode(const std::string& path, const std::string& content, mode_t mode,
                                   Durability durability);

// Puts the written file from in the place of to. In the run-time folder an
// existing file is swapped with it atomically (renameat2 RENAME_EXCHANGE) and
// the old content, now at from, removed: unlike a rename over it, the swap
// does not make ext4 write the new file out at once. Elsewhere, and where the
// file system cannot swap, a rename. Returns true when to holds the new file.
bool MoveIntoPlace(const std::string& from, const std::string& to, Durability durability);

// Writes content as a new file at path; refuses (-7) when path exists, also when
// it appeared while writing. Returns 0 or -7.
int32_t CreateFileWithContent(const std::string& path, const std::string& content,
                              Durability durability = Durability::kPowerLoss);

// Reads a whole file into content. Returns 0 or -7.
int32_t ReadFileContent(const std::string& path, std::string& content);

}  // namespace kmard
