#include "kmardctl/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

bool CopyFileWhole(const std::string& source, const std::string& destination, uint64_t& bytes, std::string& error) {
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
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || (got > 0 && !WriteAll(out.get(), buffer.data(), static_cast<size_t>(got)))) {
      Fail(error, got < 0 ? source : destination);
      unlink(tempPath.c_str());
      return false;
    }
    if (got == 0) break;
    bytes += static_cast<uint64_t>(got);
  }
  // On disk before the rename, and the rename on disk before the caller lets the
  // job delete its file: a power cut then leaves the old copy or the whole new one.
  if (fsync(out.get()) != 0 || close(out.release()) != 0 || rename(tempPath.c_str(), destination.c_str()) != 0) {
    Fail(error, destination);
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
