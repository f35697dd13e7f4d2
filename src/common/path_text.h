// Paths as text: the few lexical operations the daemon and the job process
// need, with the results of the C++ library's path class for the same input,
// without pulling that library's file system code into their resident pages.
#pragma once
#include <string>
#include <vector>

namespace kmard {

// The non-empty components of path, "." and ".." kept: "/a//b/./c" is {"a", "b", ".", "c"}.
std::vector<std::string> PathComponents(const std::string& path);

// True when a component of path is "..".
bool HasParentComponent(const std::string& path);

// path without "." components, repeated separators and "name/.." pairs; a
// leading ".." is dropped after "/" and kept otherwise. A trailing "/" stays
// (also where "." or ".." closed a folder: "a/b/.." is "a/"); an empty result is ".".
// An empty path stays empty.
std::string LexicallyNormal(const std::string& path);

// path, put after the current folder when it is relative (not normalised).
// False when path is empty or the current folder cannot be read.
bool AbsolutePath(const std::string& path, std::string& absolute);

// The path without its last component: "/a/b" is "/a", "/a" is "/", "a" is
// empty, "/a/b/" is "/a/b" (its last component is the empty one after "/").
std::string ParentPath(const std::string& path);

// The last component: "/a/b" is "b", "/a/b/" is empty.
std::string FileName(const std::string& path);

// The absolute path as the system resolves it as far as it exists (links
// followed), the rest appended and normalised; no trailing "/" but on "/".
// Empty when path is empty or the current folder cannot be read.
std::string ResolvedPath(const std::string& path);

// True when inside is folder or lies below it, both absolute and normalised
// without a trailing "/" (ResolvedPath's form).
bool IsSameOrInside(const std::string& inside, const std::string& folder);

}  // namespace kmard
