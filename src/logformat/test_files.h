// Temporary folders, whole-file text and a file-size limit for the unit tests of this folder.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>

#include "testutil/rlimit_guard.h"
#include "testutil/temp_dir.h"

namespace kmard::test {

// Lowers this process's file-size limit to bytes for its lifetime, with SIGXFSZ
// ignored, so that a write past it fails with EFBIG; restores both at its end,
// also when an assertion ends the test early.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : limit_(RLIMIT_FSIZE, bytes), previous_(signal(SIGXFSZ, SIG_IGN)) {
    EXPECT_TRUE(limit_.ok());
  }
  ~FileSizeLimit() { signal(SIGXFSZ, previous_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  RlimitGuard limit_;
  void (*previous_)(int);
};

}  // namespace kmard::test
