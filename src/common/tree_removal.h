// The one removal of a folder tree. It never leaves the tree it is given: the
// folders above it are walked from "/" without following a link that someone
// other than root could have planted (OpenFolderNoFollow), and a symbolic link,
// at the top or inside, is removed as a link and never followed.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/logger.h"

namespace kmard {

// What a removal leaves in place inside its tree, each named by a path that
// may be spelled differently from the tree's (it is matched by device and
// inode): entries kept with everything they hold, and in a folder the entries
// whose names begin with a prefix. The folders on the way to a kept entry stay.
struct KeptInTree {
  std::vector<std::string> whole;
  std::vector<std::pair<std::string, std::string>> names;  // folder, name prefix
};

// Why a path is never removed as a tree, or nullptr when it may be: empty, "/",
// ".", "..", a path with a ".." component, one that resolves to the current
// folder or one of its parents, a system folder itself, or one below a symbolic
// link that root does not own in a folder only root can write.
const char* TreeRemovalRefusal(const std::string& path);

// Removes path with everything in it but what kept names. Returns 0 (removed,
// kept in part, or nothing there), -10 (refused, logged in one line) or -7
// (something could not be removed, logged in one line with the first error).
int32_t RemoveTree(const std::string& path, Logger& log, const KeptInTree& kept = {});

}  // namespace kmard
