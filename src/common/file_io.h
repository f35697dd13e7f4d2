// Owners of open files, folders and descriptors, and the whole-buffer write and
// whole-file read that every writer and reader of this system shares.
#pragma once
#include <dirent.h>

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

}  // namespace kmard
