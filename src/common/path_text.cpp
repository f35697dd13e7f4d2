/*
 * Works on paths as plain text. PathComponents splits on '/' and is the base of
 * HasParentComponent, LexicallyNormal and ResolvedPath. ResolvedPath chains AbsolutePath, realpath
 * on the longest leading part that exists and LexicallyNormal; its result, with no trailing '/',
 * is the form IsSameOrInside expects. Only AbsolutePath and ResolvedPath consult the system, for
 * the current folder and the file system; the other functions use the text alone.
 */
#include "common/path_text.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace kmard {

std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    // Empty pieces from leading, repeated or trailing slashes are skipped; once at = end + 1
    // passes the end of the text, the loop stops.
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool HasParentComponent(const std::string& path) {
  for (const std::string& part : PathComponents(path)) {
    if (part == "..") return true;
  }
  return false;
}

std::string LexicallyNormal(const std::string& path) {
  if (path.empty()) return path;
  const bool absolute = path[0] == '/';
  const std::vector<std::string> parts = PathComponents(path);
  std::vector<std::string> kept;
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." cancels the last kept name. With nothing to cancel, or after another "..", it is
      // kept in a relative path and dropped in an absolute one, since nothing lies above "/". For
      // example, "../../a/.." keeps "..", "..", "a", then drops "a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string normal = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) normal += '/';
    normal += kept[i];
  }
  // A folder closed by "/", "." or ".." keeps its "/"; a trailing ".." does not take one.
  const bool closed = path.back() == '/' || (!parts.empty() && (parts.back() == "." || parts.back() == ".."));
  if (!kept.empty() && kept.back() != ".." && closed) normal += '/';
  return normal.empty() ? "." : normal;
}

bool AbsolutePath(const std::string& path, std::string& absolute) {
  if (path.empty()) return false;
  if (path[0] == '/') {
    absolute = path;
    return true;
  }
  std::unique_ptr<char, decltype(&free)> current(getcwd(nullptr, 0), &free);
  if (!current) return false;
  absolute = current.get();
  if (absolute.back() != '/') absolute += '/';
  absolute += path;
  return true;
}

std::string ParentPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  // For "/a" or "//a" the slashes run back to position 0, and the parent is "/".
  if (end == 0) return path.substr(0, 1);  // the root folder
  return path.substr(0, end);
}

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ResolvedPath(const std::string& path) {
  std::string absolute;
  if (!AbsolutePath(path, absolute)) return "";
  const std::vector<std::string> parts = PathComponents(absolute);
  // The longest leading part that exists, as the system resolves it.
  std::string resolved = "/";
  size_t rest = 0;
  // Tries the longest prefix first and shortens it until realpath succeeds; with only /x existing,
  // "/x/y/z" tries /x/y/z, then /x/y, then /x.
  for (size_t n = parts.size(); n > 0; --n) {
    std::string prefix;
    for (size_t i = 0; i < n; ++i) prefix += "/" + parts[i];
    char real[PATH_MAX];
    if (realpath(prefix.c_str(), real) != nullptr) {
      resolved = real;
      rest = n;
      break;
    }
  }
  for (size_t i = rest; i < parts.size(); ++i) resolved += (resolved.back() == '/' ? "" : "/") + parts[i];
  resolved = LexicallyNormal(resolved);
  if (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  return resolved;
}

bool IsSameOrInside(const std::string& inside, const std::string& folder) {
  if (inside.compare(0, folder.size(), folder) != 0) return false;
  // The match must end at a component boundary: "/ab" starts with "/a", but the next character is
  // 'b', not '/'. When folder is "/", every absolute path is inside it.
  return inside.size() == folder.size() || folder == "/" || inside[folder.size()] == '/';
}

}  // namespace kmard
