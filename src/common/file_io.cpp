/*
 * Opens, copies and creates files and folders with POSIX calls. OpenFileNoFollow refuses links,
 * hard-linked files and non-regular files in a target's place, and FopenNoFollow and
 * CopyFileNoFollow build on it. OpenFolderNoFollow walks a path one name at a time through
 * descriptors, and CopyTreeNoFollow recurses through CopyTreeAt. On failure the functions leave
 * the reason in errno, which FileErrorText puts into words.
 */
#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

namespace kmard {

// Hands the descriptor over without closing it; from then on the caller closes it.
int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// write may take only part of the data, so the loop resumes after what was written and retries
// after a signal. A write of 0 bytes is reported as ENOSPC so the caller still has an errno.
bool WriteAll(int fd, const void* data, size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = write(fd, at, length);
    if (n > 0) {
      at += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = ENOSPC;
      return false;
    }
  }
  return true;
}

// Reads from the start whatever the current position and replaces content; returns false only on a
// read error.
bool ReadAll(FILE* file, std::string& content) {
  rewind(file);
  content.clear();
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  return ferror(file) == 0;
}

int OpenFileNoFollow(const char* path, int flags, mode_t mode, bool devices) {
  // O_TRUNC is held back from open and applied with ftruncate after the checks, so a refused file,
  // such as a device or a hard-linked file, is never emptied.
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_NONBLOCK: a FIFO planted in the file's place must not block the open.
  const int fd = open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  int refusal = 0;
  if (fstat(fd, &st) != 0) {
    refusal = errno;
  } else if (!S_ISREG(st.st_mode) && !(devices && S_ISCHR(st.st_mode))) {
    refusal = EINVAL;
  } else if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    refusal = EMLINK;
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
             (truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
    refusal = errno;
  }
  // The reason is saved before close, which may change errno.
  if (refusal == 0) return fd;
  close(fd);
  errno = refusal;
  return -1;
}

FILE* FopenNoFollow(const char* path, const char* mode, bool devices) {
  int flags = 0;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  // A plus in the mode turns either access into read and write and keeps create, truncate or
  // append.
  if (strchr(mode, '+') != nullptr) flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
  const int fd = OpenFileNoFollow(path, flags, 0666, devices);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

const char* FileErrorText(int error) {
  switch (error) {
    case ELOOP:
      return "a symbolic link stands in its place (not followed)";
    case EMLINK:
      return "the file has another name (a hard link; not written through)";
    case EINVAL:
      return "not a regular file";
    default:
      return strerror(error);
  }
}

namespace {

// Caps the links followed in one walk, so a loop of links ends in ELOOP.
constexpr int kMaxLinks = 32;

// "a/b/./c" as {"a", "b", "c"}.
std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  return parts;
}

// A folder whose entries nobody but root can replace.
bool OnlyRootWrites(const struct stat& folder) {
  // Group write is accepted only when the group is root's.
  return folder.st_uid == 0 && (folder.st_mode & S_IWOTH) == 0 &&
         ((folder.st_mode & S_IWGRP) == 0 || folder.st_gid == 0);
}

}  // namespace

// Accepts only absolute paths and walks from / with O_PATH descriptors. A link is followed only
// when root owns it, only root can write its folder, and no more than 32 links have been followed.
// The link target's names go in front of the remaining ones, and an absolute target restarts at /.
// Each folder is opened without following links and must match the device and inode seen before.
// The caller closes the returned descriptor.
int OpenFolderNoFollow(const std::string& path, std::string& refusal) {
  refusal.clear();
  if (path.empty() || path[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  UniqueFd at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string walked;  // the path as far as it was walked, for the refusal
  std::deque<std::string> todo = Components(path);
  int links = 0;
  while (at && !todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    struct stat entry;
    if (fstatat(at.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(entry.st_mode)) {
      struct stat folder;
      if (fstat(at.get(), &folder) != 0) return -1;
      if (entry.st_uid != 0 || !OnlyRootWrites(folder) || ++links > kMaxLinks) {
        refusal = walked + "/" + part;
        errno = ELOOP;
        return -1;
      }
      char target[4096];
      const ssize_t n = readlinkat(at.get(), part.c_str(), target, sizeof target - 1);
      if (n <= 0) return -1;
      target[n] = '\0';
      const std::deque<std::string> more = Components(target);
      todo.insert(todo.begin(), more.begin(), more.end());
      if (target[0] == '/') {
        at.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        walked.clear();
      }
      continue;
    }
    if (!S_ISDIR(entry.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    const int next = openat(at.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (next < 0 || fstat(next, &opened) != 0 || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino) {
      // Replaced since it was looked at: refused like a link.
      if (next >= 0) close(next);
      refusal = walked + "/" + part;
      errno = ELOOP;
      return -1;
    }
    at.reset(next);
    if (part == "..") {
      // ".." drops the last name from walked; at the top, walked stays empty.
      walked.erase(std::min(walked.rfind('/'), walked.size()));
    } else {
      walked += "/" + part;
    }
  }
  return at ? at.release() : -1;
}

bool CopyFileNoFollow(const std::string& source, const std::string& target) {
  UniqueFd in(open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  UniqueFd out(in ? OpenFileNoFollow(target.c_str(), O_WRONLY | O_CREAT) : -1);
  if (!out) return false;
  // Emptied only once it is known to be another file: a copy onto itself (the
  // same folder by another name) would lose the content.
  struct stat from;
  struct stat to;
  if (fstat(in.get(), &from) != 0 || fstat(out.get(), &to) != 0) return false;
  // The same file means there is nothing to copy, which counts as success.
  if (from.st_dev == to.st_dev && from.st_ino == to.st_ino) return true;
  if (ftruncate(out.get(), 0) != 0) return false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(out.get(), buffer, static_cast<size_t>(n))) return false;
  }
  // The close result counts, since a write error can surface only when the file is closed.
  return close(out.release()) == 0;
}

// Creates path and each missing folder before it. An existing folder is success, and an existing
// non-folder fails with EEXIST.
bool MakeFolders(const std::string& path) {
  struct stat st;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = EEXIST;
    return false;
  }
  // Each "/" after a name ends a folder on the way.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    // A slash right after another is skipped, so /a//b makes /a once. The search starts at 1 so
    // the leading slash is not treated as a folder of its own.
    if (path[at - 1] == '/') continue;
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  // An EEXIST here or along the way is let through and settled by the stat below, which fails with
  // ENOTDIR when a non-folder holds the name.
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

namespace {

constexpr int kMaxCopyDepth = 64;

// Copies a regular file through CopyFileNoFollow, or a folder entry by entry with its permission
// bits; anything else fails with ENOTSUP. stat follows links on the source side, while EntryAt
// uses lstat to make sure the target is a real folder.
bool CopyTreeAt(const std::string& source, const std::string& target, int depth) {
  struct stat from;
  if (stat(source.c_str(), &from) != 0) return false;
  if (S_ISREG(from.st_mode)) return CopyFileNoFollow(source, target);
  if (!S_ISDIR(from.st_mode)) {
    errno = ENOTSUP;
    return false;
  }
  // Recursion stops at 64 levels below the source with ELOOP.
  if (depth >= kMaxCopyDepth) {
    errno = ELOOP;
    return false;
  }
  if (mkdir(target.c_str(), from.st_mode & 07777) != 0 && errno != EEXIST) return false;
  if (EntryAt(target.c_str()) != EntryKind::kFolder) {
    errno = ENOTDIR;
    return false;
  }
  DirPtr dir(opendir(source.c_str()));
  if (!dir) return false;
  bool copied = true;
  int error = 0;
  while (const dirent* entry = readdir(dir.get())) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    // The walk goes on past a failed entry. Only the first failure's errno is kept and set on
    // return, and it is 0 when everything was copied.
    if (!CopyTreeAt(source + "/" + entry->d_name, target + "/" + entry->d_name, depth + 1) && copied) {
      copied = false;
      error = errno;
    }
  }
  errno = error;
  return copied;
}

}  // namespace

bool CopyTreeNoFollow(const std::string& source, const std::string& target) { return CopyTreeAt(source, target, 0); }

// Uses lstat, so a link is reported as kLink. A missing name or a non-folder on the way counts as
// kMissing, and any other failure as kOther.
EntryKind EntryAt(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? EntryKind::kMissing : EntryKind::kOther;
  if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

}  // namespace kmard
