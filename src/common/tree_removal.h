// The one removal of a folder tree. It never leaves the tree it is given: a
// symbolic link, at the top or inside, is removed as a link and never followed.
#pragma once
#include <cstdint>
#include <string>

namespace kmard {

// Why a path is never removed as a tree, or nullptr when it may be: empty, "/",
// ".", "..", a path with a ".." component, one that resolves to the current
// folder or one of its parents, or a system folder itself.
const char* TreeRemovalRefusal(const std::string& path);

// Removes path with everything in it. Returns 0 (removed, or nothing there),
// -10 (refused, logged in one line) or -7 (something could not be removed,
// logged in one line with the first error).
int32_t RemoveTree(const std::string& path);

}  // namespace kmard
