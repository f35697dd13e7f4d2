#include "common/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/diag_log.h"
#include "common/status.h"

namespace kmard {
namespace {

namespace fs = std::filesystem;

// Deeper trees are not ours: the job folders are one or two levels deep.
constexpr int kMaxDepth = 64;

const char* const kSystemFolders[] = {
    "/bin",   "/boot",    "/dev",     "/etc",     "/home",    "/lib",       "/lib32",     "/lib64",
    "/media", "/mnt",     "/opt",     "/proc",    "/root",    "/run",       "/sbin",      "/srv",
    "/sys",   "/tmp",     "/usr",     "/usr/bin", "/usr/lib", "/usr/local", "/usr/sbin",  "/usr/share",
    "/var",   "/var/lib", "/var/log", "/var/run", "/var/tmp", "/var/cache", "/var/spool",
};

// The first failure of a removal, for its log line.
struct RemovalError {
  int error = 0;
  void Note(int e) {
    if (error == 0) error = e;
  }
};

// Removes the entry name of the open folder dirFd; a folder with its content.
bool RemoveEntry(int dirFd, const char* name, int depth, RemovalError& failure) {
  if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) {
    failure.Note(errno);
    return false;
  }
  // A folder: opened without following a link that may have replaced it meanwhile.
  const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    failure.Note(errno);
    return false;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    failure.Note(errno);
    close(fd);
    return false;
  }
  bool all = depth < kMaxDepth;
  if (!all) failure.Note(ELOOP);
  while (all) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    all = RemoveEntry(fd, entry->d_name, depth + 1, failure);
  }
  closedir(dir);
  if (!all) return false;
  if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0) return true;
  failure.Note(errno);
  return false;
}

// path made absolute and free of "." and links in its folders, with its last
// component as written: the entry that would be removed.
fs::path EntryPath(const fs::path& path, std::error_code& error) {
  const fs::path absolute = fs::absolute(path, error).lexically_normal();
  fs::path trimmed = absolute;
  if (!trimmed.has_filename()) trimmed = trimmed.parent_path();  // a trailing "/"
  const fs::path parent = fs::weakly_canonical(trimmed.parent_path(), error);
  return parent / trimmed.filename();
}

bool IsSameOrParentOf(const fs::path& folder, const fs::path& inside) {
  auto f = folder.begin();
  auto i = inside.begin();
  for (; f != folder.end(); ++f, ++i) {
    if (i == inside.end() || *f != *i) return false;
  }
  return true;
}

}  // namespace

const char* TreeRemovalRefusal(const std::string& path) {
  if (path.empty()) return "empty path";
  for (const fs::path& part : fs::path(path)) {
    if (part == "..") return "a '..' component";
  }
  const fs::path normal = fs::path(path).lexically_normal();
  if (normal == "/" || normal == "." || normal == "./" || normal.empty()) return "root or current folder";
  std::error_code error;
  const fs::path entry = EntryPath(path, error);
  if (error) return "path cannot be resolved";
  if (entry.filename().empty() || entry == entry.root_path()) return "root folder";
  const fs::path cwd = fs::current_path(error);
  if (error) return "current folder unknown";
  const fs::path current = fs::weakly_canonical(cwd, error);
  if (!error && IsSameOrParentOf(entry, current)) return "the current folder or one of its parents";
  for (const char* system : kSystemFolders) {
    if (entry == system) return "a system folder";
  }
  // The resolved target as well: a link named like an ordinary folder may stand for /usr.
  struct stat st;
  if (lstat(entry.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    const fs::path resolved = fs::weakly_canonical(entry, error);
    for (const char* system : kSystemFolders) {
      if (!error && resolved == system) return "a system folder";
    }
  }
  return nullptr;
}

int32_t RemoveTree(const std::string& path) {
  if (const char* refusal = TreeRemovalRefusal(path)) {
    LogFormatted("%d: RemoveTree: refused to remove '%s': %s", getpid(), path.c_str(), refusal);
    return kStatusInvalid;
  }
  std::error_code error;
  const fs::path entry = EntryPath(path, error);
  RemovalError failure;
  const int parent = open(entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    if (errno == ENOENT) return kStatusOk;
    failure.Note(errno);
  } else {
    RemoveEntry(parent, entry.filename().c_str(), 0, failure);
    close(parent);
  }
  if (failure.error == 0) return kStatusOk;
  LogFormatted("%d: RemoveTree: could not remove '%s' completely: %s", getpid(), path.c_str(), strerror(failure.error));
  return kStatusFileError;
}

}  // namespace kmard
