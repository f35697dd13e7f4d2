#include "kmardctl/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/file_io.h"

namespace kmard::ctl {
namespace {

bool Fail(std::string& error, const std::string& what) {
  error = what + ": " + strerror(errno);
  return false;
}

// Copies in to out; false with errno set (0 for a short read) and the side in
// which it went wrong.
bool CopyAll(int in, int out, uint64_t& bytes, bool& readFailed) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    readFailed = got < 0;
    if (got < 0 || (got > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(got)))) return false;
    if (got == 0) return true;
    bytes += static_cast<uint64_t>(got);
  }
}

// The source holds as many bytes as were copied: the job handed the file over
// and writes no more to it.
bool SizeMatches(int in, uint64_t bytes, const std::string& source, std::string& error) {
  struct stat info;
  if (fstat(in, &info) != 0) return Fail(error, source);
  if (static_cast<uint64_t>(info.st_size) == bytes) return true;
  error = source + ": " + std::to_string(info.st_size) + " bytes, but " + std::to_string(bytes) + " were copied";
  return false;
}

// Renames from to to unless to exists (EEXIST then). A file system without the
// no-replace rename gets a hard link, which refuses an existing name as well.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

bool CopyFileToFd(const std::string& source, int fd, uint64_t& bytes, std::string& error) {
  bytes = 0;
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Fail(error, source);
  bool readFailed = false;
  if (!CopyAll(in.get(), fd, bytes, readFailed)) return Fail(error, readFailed ? source : "standard output");
  if (!SizeMatches(in.get(), bytes, source, error)) return false;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fsync(fd) != 0) return Fail(error, "standard output");
  return true;
}

bool CopyFileWhole(const std::string& source, const std::string& destination, bool replace, uint64_t& bytes,
                   std::string& error) {
  bytes = 0;
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Fail(error, source);
  std::vector<char> temp(destination.begin(), destination.end());
  const char suffix[] = ".partXXXXXX";
  temp.insert(temp.end(), suffix, suffix + sizeof suffix);
  UniqueFd out(mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return Fail(error, destination);
  const std::string tempPath(temp.data());
  // The copy gets the usual permissions of a new file, not the 0600 of a temporary one.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(out.get(), 0666 & ~mask);
  bool readFailed = false;
  if (!CopyAll(in.get(), out.get(), bytes, readFailed)) {
    Fail(error, readFailed ? source : destination);
    unlink(tempPath.c_str());
    return false;
  }
  if (!SizeMatches(in.get(), bytes, source, error)) {
    unlink(tempPath.c_str());
    return false;
  }
  // On disk before the rename, and the rename on disk before the caller lets the
  // job delete its file: a power cut then leaves the old copy or the whole new one.
  if (fsync(out.get()) != 0 || close(out.release()) != 0 ||
      !(replace ? rename(tempPath.c_str(), destination.c_str()) == 0 : RenameNoReplace(tempPath, destination))) {
    if (errno == EEXIST) {
      error = destination + ": exists already (--force replaces it)";
    } else {
      Fail(error, destination);
    }
    unlink(tempPath.c_str());
    return false;
  }
  const size_t slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : destination.substr(0, slash);
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || fsync(dir.get()) != 0) return Fail(error, folder);
  return true;
}

}  // namespace kmard::ctl
