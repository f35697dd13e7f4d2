/*
 * Makes and removes the tests' temporary folders, and reads, writes and overwrites whole files
 * with the C++ and POSIX file calls.
 */
#include "testutil/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kmard::test {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
  // zero-terminated buffer.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kmard_test_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // Errors go into ignored, so a failed removal throws no filesystem exception from the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool OverwriteKeepingTimes(const std::string& path, const std::string& text) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  FILE* f = fopen(path.c_str(), "r+e");
  if (f == nullptr) return false;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !written) return false;
  // The stat taken before the write supplies the old access and modification times, which the
  // write and close changed.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace kmard::test
