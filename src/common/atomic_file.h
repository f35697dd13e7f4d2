// Whole-file writes that a crash cannot leave half done.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common/file_io.h"

namespace kmard {

// Whether a written file must survive a power loss (the file synced before it
// takes its name, and its folder after) or lives in memory only, where a power
// loss takes the whole folder: there the atomic rename is all that matters.
// kOfFile: judged as DurabilityOfFolder would judge the folder of the file
// that is edited, once that file is open (DurabilityOfOpenFile); every writer
// that meets it unjudged treats it as kPowerLoss.
enum class Durability { kPowerLoss, kRunTime, kOfFile };

// How files in folder are written, judged by the file system that holds it:
// tmpfs and ramfs keep nothing over a power loss (kRunTime); every other file
// system, and a folder that cannot be looked at, needs kPowerLoss.
Durability DurabilityOfFolder(const std::string& folder);

// The same for the file system of an open file, st being its fstat: a file
// whose device has a major number lies on a disk or a flash volume (tmpfs and
// ramfs have anonymous devices), known without a further call.
Durability DurabilityOfOpenFile(int fd, const struct stat& st);

// Writes content to a temporary file beside path and renames it over path.
// The old file keeps its permissions. Returns 0, or -7 when any step fails
// (path is then unchanged and no temporary file is left).
int32_t ReplaceFileContent(const std::string& path, const std::string& content,
                           Durability durability = Durability::kPowerLoss);
// The same for a caller that already knows the old file's permissions (mode).
int32_t ReplaceFileContentWithMode(const std::string& path, const std::string& content, mode_t mode,
                                   Durability durability);

// Puts the written file from in the place of to. For kRunTime an existing file
// is swapped with it atomically (renameat2 RENAME_EXCHANGE) and the old
// content, now at from, removed: unlike a rename over it, the swap does not
// make ext4 write the new file out at once. Otherwise, and where the file
// system cannot swap, a rename; for kPowerLoss the folder is then synced, so
// that the new name survives a power loss. Returns true when to holds the new
// file (and, for kPowerLoss, its folder was synced).
bool MoveIntoPlace(const std::string& from, const std::string& to, Durability durability);

// Writes content as a new file at path; refuses (-7) when path exists, also when
// it appeared while writing. For kPowerLoss the file and then its folder are
// synced; a folder that cannot be synced fails the creation (the file goes
// again). Returns 0 or -7.
int32_t CreateFileWithContent(const std::string& path, const std::string& content,
                              Durability durability = Durability::kPowerLoss);

// Reads a whole file into content. Returns 0 or -7.
int32_t ReadFileContent(const std::string& path, std::string& content);

}  // namespace kmard
