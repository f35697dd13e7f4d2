#include "common/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_io.h"
#include "common/logger.h"
#include "common/path_text.h"
#include "common/status.h"

namespace kmard {
namespace {

// Deeper trees are not ours: the job folders are one or two levels deep.
constexpr int kMaxDepth = 64;

const char* const kSystemFolders[] = {
    "/bin",   "/boot",    "/dev",     "/etc",     "/home",    "/lib",       "/lib32",     "/lib64",
    "/media", "/mnt",     "/opt",     "/proc",    "/root",    "/run",       "/sbin",      "/srv",
    "/sys",   "/tmp",     "/usr",     "/usr/bin", "/usr/lib", "/usr/local", "/usr/sbin",  "/usr/share",
    "/var",   "/var/lib", "/var/log", "/var/run", "/var/tmp", "/var/cache", "/var/spool",
};

constexpr const char* kLinkOnTheWay = "a symbolic link on the way that is not root's in a folder only root can write";

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity& other) const { return dev == other.dev && ino == other.ino; }
};

Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool IdentityAt(const char* path, Identity& identity) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  identity = IdentityOf(st);
  return true;
}

// The entry a removal is about to remove: the open folder that holds it and its name.
struct Target {
  UniqueFd parent;  // not open: nothing there
  std::string name;
  std::string link;  // the refused link on the way
};

// True when folder is the current folder or one of its parents.
bool HoldsCurrentFolder(const Identity& folder) {
  Identity root;
  if (!IdentityAt("/", root)) return true;
  UniqueFd at(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int depth = 0; at && depth < 4 * kMaxDepth; ++depth) {
    struct stat st;
    if (fstat(at.get(), &st) != 0) return true;
    if (IdentityOf(st) == folder) return true;
    if (IdentityOf(st) == root) return false;
    at.reset(openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return true;  // a current folder that cannot be walked up is taken as inside
}

// Checks path and opens the folder that holds its last component. Returns the
// refusal, or nullptr.
const char* Plan(const std::string& path, Target& target) {
  if (path.empty()) return "empty path";
  if (HasParentComponent(path)) return "a '..' component";
  const std::string normal = LexicallyNormal(path);
  if (normal == "/" || normal == "." || normal == "./" || normal.empty()) return "root or current folder";
  std::string absolute;
  if (!AbsolutePath(normal, absolute)) return "path cannot be resolved";
  absolute = LexicallyNormal(absolute);
  if (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();  // a trailing "/"
  if (absolute == "/") return "root folder";
  for (const char* system : kSystemFolders) {
    if (absolute == system) return "a system folder";
  }
  target.name = FileName(absolute);
  target.parent.reset(OpenFolderNoFollow(ParentPath(absolute), target.link));
  if (!target.parent) {
    if (!target.link.empty()) return kLinkOnTheWay;
    if (errno == ENOENT) return nullptr;  // nothing there
    return "path cannot be resolved";
  }
  struct stat st;
  if (fstatat(target.parent.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) target.parent.reset();
    return errno == ENOENT ? nullptr : "path cannot be resolved";
  }
  if (!S_ISDIR(st.st_mode)) return nullptr;  // a file or a link is removed as itself
  // The folder itself, whatever it was called: a system folder, or the current folder or above.
  const Identity entry = IdentityOf(st);
  for (const char* system : kSystemFolders) {
    Identity folder;
    if (IdentityAt(system, folder) && folder == entry) return "a system folder";
  }
  Identity root;
  if (IdentityAt("/", root) && root == entry) return "root folder";
  if (HoldsCurrentFolder(entry)) return "the current folder or one of its parents";
  return nullptr;
}

enum class Removal { kRemoved, kKept, kFailed };

// One removal: what it keeps, and its first failure for its log line.
class Removing {
 public:
  explicit Removing(const KeptInTree& kept) {
    for (const std::string& path : kept.whole) {
      Identity identity;
      if (IdentityAt(path.c_str(), identity)) whole_.push_back(identity);
    }
    for (const auto& [folder, prefix] : kept.names) {
      Identity identity;
      if (IdentityAt(folder.c_str(), identity)) names_.push_back({identity, prefix});
    }
  }

  // Removes the entry name of the open folder dirFd (which is folder); a folder with its content.
  Removal Entry(int dirFd, const Identity& folder, const char* name, int depth) {
    for (const auto& [where, prefix] : names_) {
      if (where == folder && strncmp(name, prefix.c_str(), prefix.size()) == 0) return Removal::kKept;
    }
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Removal::kRemoved : Failed();
    if (Kept(IdentityOf(st))) return Removal::kKept;
    if (!S_ISDIR(st.st_mode)) {
      return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT ? Removal::kRemoved : Failed();
    }
    // Opened without following a link that may have replaced it meanwhile.
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Failed();
    DirPtr dir(fdopendir(fd));
    if (!dir) {
      close(fd);
      return Failed();
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0) return Failed();
    const Identity self = IdentityOf(opened);
    if (Kept(self)) return Removal::kKept;
    if (depth >= kMaxDepth) {
      errno = ELOOP;
      return Failed();
    }
    bool kept = false;
    while (const dirent* child = readdir(dir.get())) {
      if (strcmp(child->d_name, ".") == 0 || strcmp(child->d_name, "..") == 0) continue;
      const Removal removal = Entry(fd, self, child->d_name, depth + 1);
      if (removal == Removal::kFailed) return removal;
      kept = kept || removal == Removal::kKept;
    }
    dir.reset();
    if (kept) return Removal::kKept;
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? Removal::kRemoved : Failed();
  }

  int error() const { return error_; }

 private:
  bool Kept(const Identity& identity) const {
    for (const Identity& kept : whole_) {
      if (kept == identity) return true;
    }
    return false;
  }
  Removal Failed() {
    if (error_ == 0) error_ = errno;
    return Removal::kFailed;
  }

  std::vector<Identity> whole_;
  std::vector<std::pair<Identity, std::string>> names_;
  int error_ = 0;
};

}  // namespace

const char* TreeRemovalRefusal(const std::string& path) {
  Target target;
  return Plan(path, target);
}

int32_t RemoveTree(const std::string& path, Logger& log, const KeptInTree& kept) {
  Target target;
  if (const char* refusal = Plan(path, target)) {
    log.Error("RemoveTree: refused to remove '%s': %s%s%s", path.c_str(), refusal, target.link.empty() ? "" : ": ",
              target.link.c_str());
    return kStatusInvalid;
  }
  if (!target.parent) return kStatusOk;
  struct stat parent;
  Removing removing(kept);
  if (fstat(target.parent.get(), &parent) == 0 &&
      removing.Entry(target.parent.get(), IdentityOf(parent), target.name.c_str(), 0) != Removal::kFailed) {
    return kStatusOk;
  }
  const int error = removing.error() != 0 ? removing.error() : errno;
  log.Error("RemoveTree: could not remove '%s' completely: %s", path.c_str(), strerror(error));
  return kStatusFileError;
}

}  // namespace kmard
