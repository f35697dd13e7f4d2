// A temporary folder removed with everything in it at the end of its scope, made
// under TMPDIR (else /tmp). Its name holds no "-": kmard reads "-v" or "-h"
// anywhere in its argument as an option.
#pragma once
#include <string>

namespace kmard::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole file as text ("" when missing); writes text as a whole file.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
// Overwrites the start of path with text in place (same file, same inode) and
// gives it back its access and modification times: only its change time tells.
// False when the file cannot be read, written or touched.
bool OverwriteKeepingTimes(const std::string& path, const std::string& text);

}  // namespace kmard::test
