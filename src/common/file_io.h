// Owners of open files, folders and descriptors, and the whole-buffer write and
// whole-file read that every writer and reader of this system shares.
#pragma once
#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace kmard {

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Closes a descriptor at the end of its scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it.
  int release();
  void reset(int fd = -1);

 private:
  int fd_;
};

// Writes all length bytes, going on after EINTR and short writes. Returns false
// on a failed write (errno set; ENOSPC when the kernel wrote nothing).
bool WriteAll(int fd, const void* data, size_t length);
inline bool WriteAll(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

// Reads the whole open file, from its start, into content. Returns false on a read error.
bool ReadAll(FILE* file, std::string& content);

// The one way this system opens a file that it creates, truncates or appends
// to: never through a symbolic link in the file's place (O_NOFOLLOW), and only
// a regular file with no other name, so that a link or a hard link planted
// there cannot turn the write into one on another file. flags are open(2)'s
// (O_WRONLY or O_RDWR, with O_APPEND, O_CREAT, O_EXCL, O_TRUNC as wanted);
// O_TRUNC is applied only after the checks. Returns the descriptor (O_CLOEXEC),
// or -1 with errno: ELOOP for a symbolic link, EMLINK for a file with another
// name, EINVAL for something that is not a regular file (a FIFO, a device).
// devices: a character device (the console, /dev/full), which only root can
// make, is accepted too.
int OpenFileNoFollow(const char* path, int flags, mode_t mode = 0666, bool devices = false);
// The same as a stdio stream in mode fopen's mode ("a+", "w+b", ...), opened
// with the flags that mode stands for.
FILE* FopenNoFollow(const char* path, const char* mode, bool devices = false);

// Text for errno of a file operation: OpenFileNoFollow's refusals in words,
// otherwise strerror's.
const char* FileErrorText(int error);

// Opens the folder at the absolute path one component at a time from "/"
// (openat with O_NOFOLLOW), so that nothing on the way can be swapped for a
// link after it was checked. A symbolic link on the way is followed only when
// root owns it and only root can write the folder that holds it (/var/run ->
// /run); any other link is refused. Returns an O_PATH descriptor of the folder,
// or -1 with errno (ELOOP for a refused link, and refusal then names it).
int OpenFolderNoFollow(const std::string& path, std::string& refusal);

// Copies the regular file source to target, which is written only as a file of
// its own (OpenFileNoFollow: created, or emptied first). A target that is the
// source itself is left as it is. False with errno.
bool CopyFileNoFollow(const std::string& source, const std::string& target);

// Makes the folder path and the folders above it that are missing (mode 0777
// before the umask), as "mkdir -p" does; links on the way are followed. False
// with errno when path is not a folder at the end.
bool MakeFolders(const std::string& path);

// Copies source into target: a folder with everything in it (target folders
// made where missing), a regular file through CopyFileNoFollow. Links in the
// source are followed; a link or a non-folder in the place of a target folder
// is not written through. Other kinds of entry are skipped. False with errno
// at the first entry that was not copied; the rest is still copied.
bool CopyTreeNoFollow(const std::string& source, const std::string& target);

// What stands at a path, its last component not followed.
enum class EntryKind { kMissing, kRegular, kLink, kFolder, kOther };
EntryKind EntryAt(const char* path);

}  // namespace kmard
