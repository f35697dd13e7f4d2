// File tests on a path; each follows symbolic links.
#pragma once
#include <cstdint>

#include "common/logger.h"

namespace kmard {

int32_t ms32_PathExists(const char* path);  // 1 when the path can be queried, else 0
int32_t ms32_IsFile(const char* path);      // 1 for a regular file, else 0
int32_t ms32_IsDir(const char* path);       // 1 for a directory, else 0

// Removes a file or folder with everything in it through RemoveTree (which
// refuses unsafe paths); returns 0 whatever happened.
int32_t ms32_RemoveTree(const char* path, Logger& log);

}  // namespace kmard
