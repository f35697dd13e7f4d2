/*
 * Answers questions about a path as 1 or 0 through stat, which follows symbolic links, and passes
 * removal on to RemoveTree.
 */
#include "common/file_tests.h"

#include <sys/stat.h>

#include "common/tree_removal.h"

namespace kmard {

int32_t ms32_PathExists(const char* path) {
  struct stat st;
  // A null path, a missing path and a dangling link all give 0, since stat fails on each.
  return path != nullptr && stat(path, &st) == 0 ? 1 : 0;
}

int32_t ms32_IsFile(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int32_t ms32_IsDir(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int32_t ms32_RemoveTree(const char* path, Logger& log) {
  if (path != nullptr) RemoveTree(path, log);
  return 0;
}

}  // namespace kmard
